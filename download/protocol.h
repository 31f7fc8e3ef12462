// The pieces of the file-server protocol that need no network: time stamps,
// digests, the signing key, the time-stamp answer, CRC texts and list paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
// malformed (reported once per process through the log and the debug output).
std::optional<std::string> SigningKey();

// The time of a time-stamp answer, or nullopt when the answer gives none.
std::optional<std::int64_t> ParseServerTime(const std::string& body);

// The CRC text of a file list: exactly 8 hexadecimal digits, either case.
std::optional<std::uint32_t> ParseCrcText(const std::string& text);

// Why a list path may not be written below the install folder ("" when it
// may): it is empty, holds ":" or a control character, or has a ".." folder.
std::string RefusedPathReason(const std::string& listPath);

// The local path: the install folder, "/", then the list path with every "\"
// and "/" written as the platform's separator.
std::string LocalPathOf(const std::string& installDir, const std::string& listPath);

// The URL path of a file: "/" + id + "/" + version + "/" + path, blanks as
// "%20" and "\" as "/".
std::string FileUrlPathOf(std::int32_t gameId, const std::string& version, const std::string& listPath);

}  // namespace download_protocol
