// The pieces of the file-server protocol that need no network: time stamps,
// digests, the signing key, the time-stamp answer, CRC texts and list paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "download/file_entry.h"

namespace download_protocol {

constexpr char kUserAgentLine[] = "user-agent:vexoro.exe/6.0 vexoroproxy.exe/1.0";

// Local calendar time of `secondsSince1970` as YYYYMMDDhhmm; "" when the
// value cannot be represented.
std::string FormatTimeStamp(std::int64_t secondsSince1970);

// The signed URL: base + "/" + stamp + "/" + md5(key + stamp + path) + path.
std::string BuildSignedUrl(const std::string& baseUrl, const std::string& key, const std::string& stamp,
                           const std::string& path);

// 22 ASCII letters and digits.
bool IsValidSignKey(const std::string& key);

// The signing key from the settings, or nullopt when it is missing or
// malformed (reported once per process through the log and the debug output,
// in a message that begins with kSigningKeyMessageStart).
std::optional<std::string> SigningKey();
constexpr char kSigningKeyMessageStart[] = "The URL-signing key (BRINDLE_URL_SIGN_KEY) ";

// The longest time-stamp answer that is read: no honest service comes near
// it. The request stops receiving once past it, and the answer counts as
// none.
constexpr std::size_t kMaxTimeAnswerBytes = 4096;

// The time of a time-stamp answer, or nullopt when the answer gives none.
std::optional<std::int64_t> ParseServerTime(const std::string& body);

// Bounds on a file list, checked before it is parsed: its parsed form costs
// far more memory than its text.
constexpr std::uint64_t kMaxListEntries = 1000000;  // elements of "files"
constexpr std::uint64_t kMaxListValues = 5000000;   // JSON values in the whole document
// What the entries of a list may take in memory: each entry's own record
// (sizeof(FileEntry)) and the texts it carries, the install folder, the
// version, the path and the CRC text, each as EntryTextBytes counts it.
constexpr std::uint64_t kMaxListEntryBytes = 768ull << 20;

// The most a text of `length` bytes takes on the heap inside an entry (none
// when it fits in the string itself), allocator overhead included.
constexpr std::uint64_t EntryTextBytes(std::uint64_t length) { return length > 15 ? length + 40 : 0; }

// What one entry takes besides its path and CRC texts.
std::uint64_t EntryFixedBytes(std::size_t installDirBytes, std::size_t versionBytes);

struct ListCounts {
  std::uint64_t entries = 0;  // elements of every array that is the value of a root-level "files" member
  std::uint64_t values = 0;   // JSON values up to the end of the root value, the root included
  // EntryTextBytes of every "path" and "crc" text of those elements (a
  // number counts as 32 bytes, what JsonCpp's text of it may take)
  std::uint64_t entryTextBytes = 0;
};

// Counts a list body without building anything: linear, constant memory,
// no recursion however deep the nesting. It follows Json::Reader's (default
// features) own token and grammar rules, so that for every text each count
// is at least what the reader builds from it, also where the reader stops at
// an error: a repeated member counts each time, and past the point where the
// reader stops, every value a token could start counts. It judges nothing.
// Stops early once a count passes its bound, so a count above the bound
// means only "too many".
ListCounts CountListValues(const char* begin, const char* end);

// Whether a list body is within kMaxListEntries and kMaxListValues, and its
// entries, each carrying an install folder and a version text of the given
// lengths, within kMaxListEntryBytes.
bool ListWithinBounds(const char* begin, const char* end, std::size_t installDirBytes = 0,
                      std::size_t versionBytes = 0);

// The CRC text of a file list: exactly 8 hexadecimal digits, either case.
std::optional<std::uint32_t> ParseCrcText(const std::string& text);

// The longest name (file or folder) a path may hold, and the length that a
// local path must stay below: what the file system can store.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kLocalPathLimitBytes = 4096;

// Why a list path may not be written below the install folder ("" when it
// may): it is empty, is not valid UTF-8, holds ":" or a control character,
// has a "." or ".." folder, ends with "/" or "\" (no file name), or has a
// name longer than kMaxNameBytes.
std::string RefusedPathReason(const std::string& listPath);

// Why a local path (LocalPathOf) can never hold a file ("" when it can): it
// is kLocalPathLimitBytes long or longer.
std::string RefusedLocalPathReason(const std::string& localPath);

// The longest version text the engine takes.
constexpr std::size_t kMaxVersionBytes = 128;

// Why a version text may not go into URL paths ("" when it may): it is empty
// or longer than kMaxVersionBytes, holds a control character or "\", or has
// a "." or ".." folder.
std::string RefusedVersionReason(const std::string& version);

// A piece of a URL path as it must be signed so that the transfer layer sends
// it unchanged: every byte of 0x80 and above, "#", "?", "%" and the blank as
// "%" and two lower-case hex digits; every other byte as it is.
std::string EscapeUrlPathPiece(const std::string& text);

// The local path: the install folder, "/", then the list path with every "\"
// and "/" written as the platform's separator.
std::string LocalPathOf(const std::string& installDir, const std::string& listPath);

// The URL path of a file: "/" + id + "/" + version + "/" + path, both
// escaped (EscapeUrlPathPiece), and "\" in the path as "/".
std::string FileUrlPathOf(std::int32_t gameId, const std::string& version, const std::string& listPath);

// The URL path of a file list: "/" + id + "/" + escaped version + ".json".
std::string ListUrlPathOf(std::int32_t gameId, const std::string& version);

}  // namespace download_protocol
