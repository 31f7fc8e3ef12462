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

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips a string whose opening quote is just before `p`, as Json::Reader
// tokenises it (a backslash takes the next byte along, whatever it is), and
// tells whether its decoded text is "files". Returns the byte after the
// closing quote, or `end`.
const char* SkipString(const char* p, const char* end, bool* isFiles) {
  static constexpr char kFiles[] = "files";
  std::size_t matched = 0;
  bool match = true;
  auto feed = [&](unsigned char c) {
    if (match && matched < 5 && c == static_cast<unsigned char>(kFiles[matched])) {
      ++matched;
    } else {
      match = false;
    }
  };
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      *isFiles = match && matched == 5;
      return p;
    }
    if (c != '\\') {
      feed(static_cast<unsigned char>(c));
      continue;
    }
    if (p == end) break;
    const char e = *p++;
    switch (e) {
      case '"': case '\\': case '/': feed(static_cast<unsigned char>(e)); break;
      case 'b': feed('\b'); break;
      case 'f': feed('\f'); break;
      case 'n': feed('\n'); break;
      case 'r': feed('\r'); break;
      case 't': feed('\t'); break;
      case 'u': {
        // Four hex digits (never a quote or a backslash) are taken along;
        // anything else is left for the loop, and the text matches nothing.
        if (end - p < 4) {
          match = false;
          break;
        }
        unsigned code = 0;
        bool hex = true;
        for (int k = 0; k < 4; ++k) {
          const int d = HexDigit(p[k]);
          if (d < 0) hex = false;
          code = (code << 4) | static_cast<unsigned>(d < 0 ? 0 : d);
        }
        if (!hex) {
          match = false;
          break;
        }
        p += 4;
        // A code point of 0x80 and above decodes to bytes that "files" lacks.
        feed(code < 0x80 ? static_cast<unsigned char>(code) : 0xFF);
        break;
      }
      default:
        match = false;
        break;
    }
  }
  *isFiles = false;
  return end;
}

}  // namespace

ListCounts CountListValues(const char* begin, const char* end) {
  ListCounts counts;
  std::uint64_t depth = 0;        // open objects and arrays
  std::uint64_t filesDepth = 0;   // depth of the elements of a root-level "files" array; 0: none open
  bool filesValueNext = false;    // a root-level "files" key was read: its value comes next
  const char* p = begin;

  // One value starts at the current depth; true when counting should stop.
  auto value = [&](bool opensArray) {
    ++counts.values;
    if (filesDepth != 0 && depth == filesDepth) ++counts.entries;
    if (filesValueNext) {
      filesValueNext = false;
      if (opensArray) filesDepth = depth + 1;
    }
    return counts.values > kMaxListValues || counts.entries > kMaxListEntries;
  };

  while (p < end) {
    const char c = *p++;
    switch (c) {
      case '{':
      case '[':
        if (value(c == '[')) return counts;
        ++depth;
        break;
      case '}':
      case ']':
        // Past the root value Json::Reader reads nothing more.
        if (depth <= 1) return counts;
        if (depth == filesDepth) filesDepth = 0;
        --depth;
        break;
      case '"': {
        bool isFiles = false;
        p = SkipString(p, end, &isFiles);
        if (depth == 0) {
          ++counts.values;  // the root itself
          return counts;
        }
        // A member name is followed by ":" after blanks only.
        const char* q = p;
        while (q < end && IsJsonSpace(*q)) ++q;
        if (q < end && *q == ':') {
          if (depth == 1 && isFiles) filesValueNext = true;
          p = q + 1;
          break;
        }
        if (value(false)) return counts;
        break;
      }
      case '/':
        // A comment: "/* ... */" or "// ..." up to the end of the line.
        if (p < end && *p == '*') {
          ++p;
          while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/')) ++p;
          p = p < end ? p + 2 : end;
        } else if (p < end && *p == '/') {
          while (p < end && *p != '\n' && *p != '\r') ++p;
        }
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        while (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' ||
                           *p == '-')) {
          ++p;
        }
        if (value(false) || depth == 0) return counts;
        break;
      case 't':
      case 'f':
      case 'n':
        while (p < end && *p >= 'a' && *p <= 'z') ++p;
        if (value(false) || depth == 0) return counts;
        break;
      default:
        // Blanks, ",", ":" and bytes that Json::Reader refuses.
        break;
    }
  }
  return counts;
}

bool ListWithinBounds(const char* begin, const char* end) {
  const ListCounts counts = CountListValues(begin, end);
  return counts.entries <= kMaxListEntries && counts.values <= kMaxListValues;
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
  const char* begin = json.data();
  const char* end = begin + json.size();
  // The parsed form of a list costs many times its text: a list with too many
  // entries or values is not parsed at all.
  if (!download_protocol::ListWithinBounds(begin, end)) return result;
  try {
    Json::Value files;
    {
      Json::Reader reader;
      Json::Value root;
      // The pointer form reads the body in place; comments are not kept.
      if (!reader.parse(begin, end, root, false)) return result;
      if (!root.isMember("files") || !root["files"].isArray()) return result;
      // Everything but "files" is released before the entries are made.
      files.swap(root["files"]);
    }
    const std::string installDirText = WideToNarrow(installDir, CP_THREAD_ACP);
    const Json::ArrayIndex n = files.size();
    result.resize(n);
    std::uint64_t total = 0;
    // From the last element to the first, each released once its entry is
    // made, so that the tree shrinks while the list grows.
    for (Json::ArrayIndex i = n; i-- > 0;) {
      const Json::Value& element = static_cast<const Json::Value&>(files)[i];
      FileEntry& entry = result[i];
      entry.gameId = gameId;
      entry.installDir = installDirText;
      entry.version = version;
      entry.path = element["path"].asString();
      const Json::Value& size = element["file_size"];
      // A real number read from a size of 2^64 or just above it rounds to
      // 2^64, which no 64-bit size holds (its conversion would wrap).
      if (size.type() == Json::realValue && !(size.asDouble() < 18446744073709551616.0)) return {};
      entry.fileSize = size.asUInt64();
      entry.crc = element["crc"].asString();
      // Every byte count of the download is a sum of these sizes: a list
      // whose sizes do not fit in 64 bits cannot be read.
      if (entry.fileSize > std::numeric_limits<std::uint64_t>::max() - total) return {};
      total += entry.fileSize;
      files.resize(i);
    }
  } catch (const std::exception&) {
    result = std::vector<FileEntry>();
  }
  return result;
}
