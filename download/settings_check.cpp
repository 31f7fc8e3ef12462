#include "download/settings_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "download/protocol.h"
#include "platform/settings.h"

namespace download_settings {

namespace {

using platform::settings::Key;

const char* NameOf(Key key) { return platform::settings::Describe(key).name; }

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// "" when the URL can work; otherwise what is wrong with it.
std::string UrlFault(const std::string& url) {
  if (url.empty()) return "is empty";
  std::size_t hostStart = 0;
  if (StartsWithNoCase(url, "http://")) {
    hostStart = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    hostStart = 8;
  } else {
    return "is not an http:// or https:// URL";
  }
  const std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  const std::string host = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  if (host.empty()) return "names no host";
  return std::string();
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

  if (const std::string fault = UrlFault(platform::settings::Get(Key::kFileServerUrl)); !fault.empty()) {
    add(false, Key::kFileServerUrl, fault, "no file can be fetched from the file server");
  }
  if (const std::string fault = UrlFault(platform::settings::Get(Key::kTimeServiceUrl)); !fault.empty()) {
    add(true, Key::kTimeServiceUrl, fault, "URLs are signed with the local clock");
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
