#include "download/protocol.h"

#include <json/json.h>

#include <atomic>
#include <cstdio>

#include "common/hash.h"
#include "common/string_util.h"
#include "download/manager.h"
#include "download/messages.h"
#include "platform/calendar_time.h"
#include "platform/debug_output.h"
#include "platform/settings.h"

namespace download_protocol {

std::string FormatTimeStamp(std::int64_t secondsSince1970) {
  std::tm tm{};
  if (!platform::LocalCalendarTime(secondsSince1970, &tm)) return std::string();
  const int year = tm.tm_year + 1900;
  if (year < 1000 || year > 9999) return std::string();
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%4d%02d%02d%02d%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return buffer;
}

std::string BuildSignedUrl(const std::string& baseUrl, const std::string& key, const std::string& stamp,
                           const std::string& path) {
  return baseUrl + "/" + stamp + "/" + Md5Hex(key + stamp + path) + path;
}

bool IsValidSignKey(const std::string& key) {
  if (key.size() != 22) return false;
  for (unsigned char c : key) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::optional<std::string> SigningKey() {
  std::string key = platform::settings::Get(platform::settings::Key::kUrlSignKey);
  if (IsValidSignKey(key)) return key;
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    const char* what = key.empty() ? "is not set" : "is not 22 letters and digits";
    const std::string message =
        std::string("The URL-signing key (BRINDLE_URL_SIGN_KEY) ") + what + "; file-server requests will fail.";
    download_messages::LogError(message);
    OutputDebugStringA(message.c_str());
  }
  return std::nullopt;
}

std::optional<std::int64_t> ParseServerTime(const std::string& body) {
  if (body.empty()) return std::nullopt;
  try {
    Json::Reader reader;
    Json::Value root;
    if (!reader.parse(body, root)) return std::nullopt;
    if (!root.isObject() && !root.isNull()) return std::nullopt;
    const std::int64_t t = root.get("time", Json::Value()).asInt64();
    if (t == 0) return std::nullopt;
    return t;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::uint32_t> ParseCrcText(const std::string& text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::string RefusedPathReason(const std::string& listPath) {
  if (listPath.empty()) return "empty path";
  if (listPath.find(':') != std::string::npos) return "path holds ':'";
  for (unsigned char c : listPath) {
    if (c < 0x20 || c == 0x7F) return "path holds a control character";
  }
  std::size_t start = 0;
  while (start <= listPath.size()) {
    std::size_t end = listPath.find_first_of("/\\", start);
    if (end == std::string::npos) end = listPath.size();
    if (listPath.compare(start, end - start, "..") == 0 && end - start == 2) return "path has a '..' folder";
    start = end + 1;
  }
  return std::string();
}

std::string LocalPathOf(const std::string& installDir, const std::string& listPath) {
  std::string local = installDir + "/" + listPath;
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
  return local;
}

std::string FileUrlPathOf(std::int32_t gameId, const std::string& version, const std::string& listPath) {
  std::string path = "/" + std::to_string(gameId) + "/" + version + "/";
  // A "\" separates folders here as it does on disk; the transfer layer would
  // send it as "/" anyway, and the signature must cover what is sent.
  for (char c : listPath) {
    if (c == ' ') path += "%20";
    else if (c == '\\') path += '/';
    else path += c;
  }
  return path;
}

}  // namespace download_protocol

// ---- operations of the manager that need no network -------------------------

std::vector<std::string> CVexoroGameDownloadManager::BuildRequestHeaders() {
  std::vector<std::string> headers;
  headers.push_back("referer:" + platform::settings::Get(platform::settings::Key::kReferer));
  headers.push_back(download_protocol::kUserAgentLine);
  return headers;
}

std::vector<FileEntry> CVexoroGameDownloadManager::ParseFileList(int gameId, const std::wstring& installDir,
                                                                 const std::string& version,
                                                                 const std::string& json) {
  std::vector<FileEntry> result;
  try {
    Json::Reader reader;
    Json::Value root;
    if (!reader.parse(json, root)) return result;
    if (!root.isMember("files") || !root["files"].isArray()) return result;
    const Json::Value& files = root["files"];
    for (Json::ArrayIndex i = 0; i < files.size(); ++i) {
      Json::Value element = files[i];
      FileEntry entry;
      entry.gameId = gameId;
      entry.installDir = WideToNarrow(installDir, CP_THREAD_ACP);
      entry.version = version;
      entry.path = element["path"].asString();
      entry.fileSize = element["file_size"].asUInt64();
      entry.crc = element["crc"].asString();
      result.push_back(std::move(entry));
    }
  } catch (const std::exception&) {
    result.clear();
  }
  return result;
}
