#include "download/protocol.h"

#include <json/json.h>

#include <atomic>
#include <bitset>
#include <cstdio>
#include <limits>
#include <string_view>

#include "common/hash.h"
#include "common/string_util.h"
#include "download/manager.h"
#include "download/messages.h"
#include "platform/calendar_time.h"
#include "platform/codepage_strict.h"
#include "platform/debug_output.h"
#include "platform/settings.h"

namespace download_protocol {

namespace {
// Json::Reader throws once a value would lie this many objects and arrays deep.
constexpr std::size_t kReaderDepthLimit = 1000;
}  // namespace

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
        std::string(kSigningKeyMessageStart) + what + "; file-server requests will fail.";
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

// The member names the scan looks for, by what their texts decode to.
enum class Name { kOther, kFiles, kPath, kCrc };

// What the text between a string token's quotes decodes to, as far as the
// names above go. A text that would not decode (a bad escape) is no name
// (Json::Reader stops there anyway).
Name NameOf(const char* p, const char* end) {
  char decoded[6];
  std::size_t n = 0;
  while (p < end) {
    if (n == sizeof decoded) return Name::kOther;
    char c = *p++;
    if (c == '\\') {
      if (p == end) return Name::kOther;
      const char e = *p++;
      switch (e) {
        case '"': case '\\': case '/': c = e; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
          if (end - p < 4) return Name::kOther;
          unsigned code = 0;
          for (int k = 0; k < 4; ++k) {
            const int d = HexDigit(p[k]);
            if (d < 0) return Name::kOther;
            code = (code << 4) | static_cast<unsigned>(d);
          }
          p += 4;
          // Anything from 0x80 up decodes to bytes that no name here holds.
          if (code >= 0x80) return Name::kOther;
          c = static_cast<char>(code);
          break;
        }
        default:
          return Name::kOther;
      }
    }
    decoded[n++] = c;
  }
  const std::string_view text(decoded, n);
  if (text == "files") return Name::kFiles;
  if (text == "path") return Name::kPath;
  if (text == "crc") return Name::kCrc;
  return Name::kOther;
}

// Json::Reader's tokens, cut exactly as its tokeniser cuts them.
enum class Tok {
  kObjectBegin, kObjectEnd, kArrayBegin, kArrayEnd, kString, kNumber, kLiteral,
  kComma, kColon, kComment, kEnd, kError
};

struct Token {
  Tok type = Tok::kEnd;
  const char* start = nullptr;
  const char* end = nullptr;
};

class Tokens {
 public:
  Tokens(const char* begin, const char* end) : p_(begin), end_(end) {}

  const char* at() const { return p_; }
  bool AtEnd() const { return p_ == end_; }

  // Blanks only, as the reader looks ahead for an empty array.
  void SkipSpaces() {
    while (p_ != end_ && IsJsonSpace(*p_)) ++p_;
  }
  bool NextIs(char c) const { return p_ != end_ && *p_ == c; }

  Token Next() {
    SkipSpaces();
    Token t;
    t.start = p_;
    // At the end the reader reads a NUL without moving on.
    const char c = p_ != end_ ? *p_++ : '\0';
    switch (c) {
      case '{': t.type = Tok::kObjectBegin; break;
      case '}': t.type = Tok::kObjectEnd; break;
      case '[': t.type = Tok::kArrayBegin; break;
      case ']': t.type = Tok::kArrayEnd; break;
      case ',': t.type = Tok::kComma; break;
      case ':': t.type = Tok::kColon; break;
      case '\0': t.type = Tok::kEnd; break;
      case '"': t.type = ReadString() ? Tok::kString : Tok::kError; break;
      case '/': t.type = ReadComment() ? Tok::kComment : Tok::kError; break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        ReadNumber();
        t.type = Tok::kNumber;
        break;
      case 't': t.type = Match("rue") ? Tok::kLiteral : Tok::kError; break;
      case 'f': t.type = Match("alse") ? Tok::kLiteral : Tok::kError; break;
      case 'n': t.type = Match("ull") ? Tok::kLiteral : Tok::kError; break;
      default: t.type = Tok::kError; break;
    }
    t.end = p_;
    return t;
  }

  // Tokens until one that is not a comment (a bad comment is an error token).
  Token NextPastComments() {
    Token t;
    do {
      t = Next();
    } while (t.type == Tok::kComment);
    return t;
  }

 private:
  char GetNext() { return p_ != end_ ? *p_++ : '\0'; }

  // A backslash takes the next byte along, whatever it is.
  bool ReadString() {
    char c = '\0';
    while (p_ != end_) {
      c = *p_++;
      if (c == '\\') {
        GetNext();
      } else if (c == '"') {
        break;
      }
    }
    return c == '"';
  }

  // "/" takes the next byte along: "/*" up to the first "*/" (at the very
  // end of the text a last "/" is enough), "//" up to the end of the line;
  // anything else is an error token of both bytes.
  bool ReadComment() {
    const char c = GetNext();
    if (c == '*') {
      while (end_ - p_ > 1) {
        const char d = *p_++;
        if (d == '*' && *p_ == '/') break;
      }
      return GetNext() == '/';
    }
    if (c == '/') {
      while (p_ != end_) {
        const char d = *p_++;
        if (d == '\n') break;
        if (d == '\r') {
          if (p_ != end_ && *p_ == '\n') ++p_;
          break;
        }
      }
      return true;
    }
    return false;
  }

  void ReadNumber() {
    auto digits = [&] {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    };
    digits();
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      digits();
    }
  }

  // The rest of a literal; on a mismatch only its first byte is taken.
  bool Match(std::string_view rest) {
    if (static_cast<std::size_t>(end_ - p_) < rest.size()) return false;
    if (std::string_view(p_, rest.size()) != rest) return false;
    p_ += rest.size();
    return true;
  }

  const char* p_;
  const char* end_;
};

// The most heap bytes a path or CRC text made from a number takes: JsonCpp
// writes no number longer than 32 bytes.
constexpr std::size_t kNumberTextBytes = 32;

}  // namespace

ListCounts CountListValues(const char* begin, const char* end) {
  ListCounts counts;
  Tokens tokens(begin, end);
  auto over = [&] {
    return counts.values > kMaxListValues || counts.entries > kMaxListEntries ||
           counts.entryTextBytes > kMaxListEntryBytes;
  };

  // Json::Reader's steps, followed one by one without recursion. The stack
  // holds, for each open object or array, what the reader's frame holds:
  // whether it is an object and whether the name of its last member was
  // empty (a "}" right after a separator then ends the object). Past the
  // reader's depth limit it throws, so the stack never needs more.
  constexpr std::size_t kLimit = kReaderDepthLimit;
  std::bitset<kLimit + 1> isObject;
  std::bitset<kLimit + 1> lastNameEmpty;
  std::size_t open = 0;          // open objects and arrays
  std::size_t filesLevel = 0;    // the level of an open root-level "files" array; 0: none
  std::size_t elementLevel = 0;  // the level of an open object that is an element of it; 0: none
  Name pendingName = Name::kOther;  // the name of the member whose value comes next

  enum class Step { kValue, kAfterValue, kObjectName, kObjectAfterValue, kArrayStart, kArrayElement,
                    kArrayAfterValue };
  Step step = Step::kValue;
  counts.values = 1;  // the root exists whatever the text holds
  bool failed = false;

  // Each value is counted where the reader makes its place (the root, a
  // member or an element), before it is read: a place whose value then
  // fails to read still takes memory.
  while (!failed) {
    switch (step) {
      case Step::kValue: {
        // The reader allows this many open levels and throws beyond them.
        if (open >= kLimit) {
          failed = true;
          break;
        }
        const Name name = pendingName;
        pendingName = Name::kOther;
        const Token t = tokens.NextPastComments();
        switch (t.type) {
          case Tok::kObjectBegin:
            ++open;
            isObject[open] = true;
            lastNameEmpty[open] = true;
            if (filesLevel != 0 && open == filesLevel + 1) elementLevel = open;
            step = Step::kObjectName;
            break;
          case Tok::kArrayBegin:
            ++open;
            isObject[open] = false;
            if (open == 2 && name == Name::kFiles && isObject[1]) filesLevel = 2;
            step = Step::kArrayStart;
            break;
          case Tok::kString:
            if (name == Name::kPath || name == Name::kCrc) {
              counts.entryTextBytes += EntryTextBytes(static_cast<std::size_t>(t.end - t.start) - 2);
            }
            step = Step::kAfterValue;
            break;
          case Tok::kNumber:
            if (name == Name::kPath || name == Name::kCrc) counts.entryTextBytes += EntryTextBytes(kNumberTextBytes);
            step = Step::kAfterValue;
            break;
          case Tok::kLiteral:
            step = Step::kAfterValue;
            break;
          default:
            failed = true;
            break;
        }
        break;
      }
      case Step::kAfterValue:
        if (open == 0) return counts;  // the root is read: the reader stops here
        step = isObject[open] ? Step::kObjectAfterValue : Step::kArrayAfterValue;
        break;
      case Step::kObjectName: {
        const Token t = tokens.NextPastComments();
        if (t.type == Tok::kObjectEnd && lastNameEmpty[open]) {
          if (open == elementLevel) elementLevel = 0;
          --open;
          step = Step::kAfterValue;
          break;
        }
        if (t.type != Tok::kString) {
          failed = true;
          break;
        }
        lastNameEmpty[open] = t.end - t.start == 2;
        const Name name = NameOf(t.start + 1, t.end - 1);
        if (tokens.Next().type != Tok::kColon) {
          failed = true;
          break;
        }
        ++counts.values;
        if ((open == 1 && name == Name::kFiles) ||
            (open == elementLevel && (name == Name::kPath || name == Name::kCrc))) {
          pendingName = name;
        }
        step = Step::kValue;
        break;
      }
      case Step::kObjectAfterValue: {
        Token t = tokens.Next();
        if (t.type != Tok::kObjectEnd && t.type != Tok::kComma && t.type != Tok::kComment) {
          failed = true;
          break;
        }
        // After a comment the reader takes any one token as the separator.
        while (t.type == Tok::kComment) t = tokens.Next();
        if (t.type == Tok::kObjectEnd) {
          if (open == elementLevel) elementLevel = 0;
          --open;
          step = Step::kAfterValue;
        } else {
          step = Step::kObjectName;
        }
        break;
      }
      case Step::kArrayStart:
        tokens.SkipSpaces();
        if (tokens.NextIs(']')) {
          tokens.Next();
          if (open == filesLevel) filesLevel = 0;
          --open;
          step = Step::kAfterValue;
        } else {
          step = Step::kArrayElement;
        }
        break;
      case Step::kArrayElement:
        ++counts.values;
        if (open == filesLevel) ++counts.entries;
        step = Step::kValue;
        break;
      case Step::kArrayAfterValue: {
        const Token t = tokens.NextPastComments();
        if (t.type == Tok::kComma) {
          step = Step::kArrayElement;
        } else if (t.type == Tok::kArrayEnd) {
          if (open == filesLevel) filesLevel = 0;
          --open;
          step = Step::kAfterValue;
        } else {
          failed = true;
        }
        break;
      }
    }
    if (over()) return counts;
  }

  // The reader stops here with an error (or throws) and builds nothing more.
  // Should it go on after all, what follows is still counted, high: every
  // value a token could start, with the nesting tracked by depth alone.
  std::uint64_t depth = open;
  std::uint64_t looseFilesDepth = filesLevel;
  while (!tokens.AtEnd()) {
    const Token t = tokens.Next();
    switch (t.type) {
      case Tok::kObjectBegin:
      case Tok::kArrayBegin:
        ++counts.values;
        if (depth == looseFilesDepth) ++counts.entries;
        ++depth;
        break;
      case Tok::kObjectEnd:
      case Tok::kArrayEnd:
        if (depth == looseFilesDepth) looseFilesDepth = 0;
        if (depth > 0) --depth;
        break;
      case Tok::kString:
        ++counts.values;
        if (depth == looseFilesDepth) ++counts.entries;
        counts.entryTextBytes += EntryTextBytes(static_cast<std::size_t>(t.end - t.start));
        break;
      case Tok::kNumber:
        ++counts.values;
        if (depth == looseFilesDepth) ++counts.entries;
        counts.entryTextBytes += EntryTextBytes(kNumberTextBytes);
        break;
      case Tok::kLiteral:
        ++counts.values;
        if (depth == looseFilesDepth) ++counts.entries;
        break;
      default:
        break;
    }
    if (over()) return counts;
  }
  return counts;
}

std::uint64_t EntryFixedBytes(std::size_t installDirBytes, std::size_t versionBytes) {
  return sizeof(FileEntry) + EntryTextBytes(installDirBytes) + EntryTextBytes(versionBytes);
}

bool ListWithinBounds(const char* begin, const char* end, std::size_t installDirBytes, std::size_t versionBytes) {
  const ListCounts counts = CountListValues(begin, end);
  if (counts.entries > kMaxListEntries || counts.values > kMaxListValues) return false;
  if (counts.entryTextBytes > kMaxListEntryBytes) return false;
  const std::uint64_t each = EntryFixedBytes(installDirBytes, versionBytes);
  const std::uint64_t room = kMaxListEntryBytes - counts.entryTextBytes;
  return counts.entries == 0 || each <= room / counts.entries;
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
  if (!platform::IsValidUtf8(listPath)) return "path is not valid UTF-8";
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
  const std::string installDirText = WideToNarrow(installDir, CP_THREAD_ACP);
  // The parsed form of a list costs many times its text, and every entry
  // carries its own copy of the install folder and the version: a list with
  // too many entries or values, or whose entries would take too much
  // memory, is not parsed at all.
  if (!download_protocol::ListWithinBounds(begin, end, installDirText.size(), version.size())) return result;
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
