#include "download/settings_check.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "download/base_url.h"
#include "download/protocol.h"
#include "network/http_client.h"
#include "platform/settings.h"

namespace download_settings {

namespace {

using platform::settings::Key;

const char* NameOf(Key key) { return platform::settings::Describe(key).name; }

// How the engine's requests take a URL setting.
struct UrlUse {
  bool works = false;   // the requests go to an http:// or https:// URL with a host
  bool asHttp = false;  // ... taken as http://, for it names no scheme
  std::string fault;    // when it cannot work: what is wrong with it
};

// The HTTP client's own reading of a URL, so that this check and the
// requests agree. The time-service URL is requested as a whole, as the
// client takes every URL (CHttpClient::AsRequested).
UrlUse ReadUrlSetting(const std::string& url) {
  UrlUse use;
  if (url.empty()) {
    use.fault = "is empty";
    return use;
  }
  const CHttpClient::UrlReading reading = CHttpClient::ReadUrl(url);
  if (reading.scheme != "http" && reading.scheme != "https") {
    use.fault = "is not an http:// or https:// URL";
  } else if (reading.hostless || (reading.parsed && reading.host.empty())) {
    use.fault = "names no host";
  } else if (!reading.parsed) {
    use.fault = "is not a URL that can be read";
  } else {
    use.works = true;
    use.asHttp = !reading.schemeGiven;
  }
  return use;
}

// The file server's setting, read as the base URL that the requests go
// below (download_base_url), which must also leave the request paths to
// their host.
UrlUse ReadFileServerSetting(const std::string& setting) {
  const download_base_url::BaseUrl base = download_base_url::FromSetting(setting);
  UrlUse use = ReadUrlSetting(base.url);
  if (!use.works) return use;
  switch (download_base_url::FaultOf(base.url)) {
    case download_base_url::Fault::kNone:
      use.asHttp = base.schemeAdded;
      return use;
    case download_base_url::Fault::kNoHost:
      use.fault = "names no host";
      break;
    case download_base_url::Fault::kQueryOrFragment:
      use.fault = "holds a query or fragment (`?` or `#`)";
      break;
  }
  use.works = false;
  return use;
}

constexpr char kPemBegin[] = "-----BEGIN CERTIFICATE-----";

// "" when the file can serve as a CA file; otherwise what is wrong with it.
// Reads the file through, a piece at a time, until the first PEM block.
std::string CaFileFault(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return "names a file that does not exist";
  if (error) return "cannot be read (" + error.message() + ")";
  if (status.type() == fs::file_type::directory) return "names a folder, not a file";
  if (status.type() != fs::file_type::regular) return "names something that is not a regular file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be read";
  const std::size_t keep = sizeof kPemBegin - 2;  // a marker split between two pieces
  std::string window;
  char piece[64 * 1024];
  for (;;) {
    in.read(piece, sizeof piece);
    const std::streamsize got = in.gcount();
    if (in.bad()) return "cannot be read";
    if (got <= 0) break;
    window.append(piece, static_cast<std::size_t>(got));
    if (window.find(kPemBegin) != std::string::npos) return std::string();
    if (window.size() > keep) window.erase(0, window.size() - keep);
    if (!in) break;
  }
  if (in.bad()) return "cannot be read";
  return "holds no PEM certificate (no \"-----BEGIN CERTIFICATE-----\" line)";
}

}  // namespace

std::vector<SettingProblem> CheckSettings() {
  std::vector<SettingProblem> problems;
  auto add = [&problems](bool warning, Key key, const std::string& fault, const char* consequence) {
    problems.push_back({warning, std::string(NameOf(key)) + " " + fault + ": " + consequence});
  };

  // A URL without a scheme works, as http://: a warning says so.
  constexpr char kNoScheme[] = "names no scheme";
  constexpr char kTakenAsHttp[] = "it is taken as an http:// URL";
  if (const UrlUse use = ReadFileServerSetting(platform::settings::Get(Key::kFileServerUrl)); !use.works) {
    add(false, Key::kFileServerUrl, use.fault, "no file can be fetched from the file server");
  } else if (use.asHttp) {
    add(true, Key::kFileServerUrl, kNoScheme, kTakenAsHttp);
  }
  if (const UrlUse use = ReadUrlSetting(platform::settings::Get(Key::kTimeServiceUrl)); !use.works) {
    add(true, Key::kTimeServiceUrl, use.fault, "URLs are signed with the local clock");
  } else if (use.asHttp) {
    add(true, Key::kTimeServiceUrl, kNoScheme, kTakenAsHttp);
  }
  if (platform::settings::Get(Key::kReferer).empty()) {
    add(false, Key::kReferer, "is empty", "the file server refuses requests without the referer it expects");
  }
  // The engine's own validator, so that this check and the engine agree.
  const std::string key = platform::settings::Get(Key::kUrlSignKey);
  if (!download_protocol::IsValidSignKey(key)) {
    add(false, Key::kUrlSignKey, key.empty() ? "is not set" : "is not 22 letters and digits",
        "no file-server request is made without a valid signing key");
  }
  const std::string caFile = platform::settings::Get(Key::kCaFile);
  if (!caFile.empty()) {
    if (const std::string fault = CaFileFault(caFile); !fault.empty()) {
      add(false, Key::kCaFile, fault, "every HTTPS request fails");
    }
  }
  return problems;
}

std::size_t PrintSettingProblems(const char* program, std::FILE* out) {
  const std::vector<SettingProblem> problems = CheckSettings();
  for (const SettingProblem& p : problems) {
    const std::string line = std::string(program) + ": " + (p.warning ? "warning: " : "") + p.text + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fflush(out);
  return problems.size();
}

}  // namespace download_settings
