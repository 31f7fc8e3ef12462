#include "download/protocol.h"

#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <limits>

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

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07u;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (t & 0x3Fu);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

// "." or ".." as a folder between "/" or "\" separators.
bool HasDotFolder(const std::string& path, bool* twoDots) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::size_t length = end - start;
    if ((length == 1 || length == 2) && path.compare(start, length, std::string(length, '.')) == 0) {
      *twoDots = length == 2;
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The length of the longest name between "/" or "\" separators.
std::size_t LongestName(const std::string& path) {
  std::size_t longest = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (end - start > longest) longest = end - start;
    start = end + 1;
  }
  return longest;
}

bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string RefusedPathReason(const std::string& listPath) {
  if (listPath.empty()) return "empty path";
  if (!IsValidUtf8(listPath)) return "path is not valid UTF-8";
  if (listPath.find(':') != std::string::npos) return "path holds ':'";
  if (HasControlCharacter(listPath)) return "path holds a control character";
  bool twoDots = false;
  if (HasDotFolder(listPath, &twoDots)) return twoDots ? "path has a '..' folder" : "path has a '.' folder";
  if (listPath.back() == '/' || listPath.back() == '\\') return "path names no file";
  if (LongestName(listPath) > kMaxNameBytes) {
    return "path has a name longer than " + std::to_string(kMaxNameBytes) + " bytes";
  }
  return std::string();
}

std::string RefusedLocalPathReason(const std::string& localPath) {
  if (localPath.size() >= kLocalPathLimitBytes) {
    return "local path of " + std::to_string(kLocalPathLimitBytes) + " bytes or more";
  }
  return std::string();
}

std::string RefusedVersionReason(const std::string& version) {
  if (version.empty()) return "empty version text";
  if (version.size() > kMaxVersionBytes) {
    return "version text longer than " + std::to_string(kMaxVersionBytes) + " bytes";
  }
  if (HasControlCharacter(version)) return "version text holds a control character";
  if (version.find('\\') != std::string::npos) return "version text holds '\\'";
  bool twoDots = false;
  if (HasDotFolder(version, &twoDots)) return "version text has a '.' or '..' folder";
  return std::string();
}

std::string EscapeUrlPathPiece(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c == '#' || c == '?' || c == '%' || c == ' ') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string LocalPathOf(const std::string& installDir, const std::string& listPath) {
  std::string local = installDir + "/" + listPath;
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
  return local;
}

std::string FileUrlPathOf(std::int32_t gameId, const std::string& version, const std::string& listPath) {
  // A "\" separates folders here as it does on disk; the transfer layer would
  // send it as "/" anyway, and the signature must cover what is sent.
  std::string path = listPath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return "/" + std::to_string(gameId) + "/" + EscapeUrlPathPiece(version) + "/" + EscapeUrlPathPiece(path);
}

std::string ListUrlPathOf(std::int32_t gameId, const std::string& version) {
  return "/" + std::to_string(gameId) + "/" + EscapeUrlPathPiece(version) + ".json";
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
    std::uint64_t total = 0;
    for (Json::ArrayIndex i = 0; i < files.size(); ++i) {
      Json::Value element = files[i];
      FileEntry entry;
      entry.gameId = gameId;
      entry.installDir = WideToNarrow(installDir, CP_THREAD_ACP);
      entry.version = version;
      entry.path = element["path"].asString();
      entry.fileSize = element["file_size"].asUInt64();
      entry.crc = element["crc"].asString();
      // Every byte count of the download is a sum of these sizes: a list
      // whose sizes do not fit in 64 bits cannot be read.
      if (entry.fileSize > std::numeric_limits<std::uint64_t>::max() - total) return {};
      total += entry.fileSize;
      result.push_back(std::move(entry));
    }
  } catch (const std::exception&) {
    result.clear();
  }
  return result;
}
