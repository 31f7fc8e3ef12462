/*
 * Formatting and conversion helpers for report field values. FormatText bounds printf output to a
 * 64-byte buffer and NewGuidText uses it. The address helpers turn sockaddr structures into text
 * through WSAAddressToStringA, and the time helpers turn FILETIME ticks into Unix milliseconds.
 */
#include "reporter/utilities.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/guid.h"
#include "platform/system_time.h"

namespace qv_reporter {

namespace {

// "不支持的网络版本" in GBK.
constexpr const char kUnsupportedFamilyText[] =
    "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xCD\xF8\xC2\xE7\xB0\xE6\xB1\xBE";

// Matches the fixed array size in FormatText's signature; one byte is always kept for the
// terminating zero.
constexpr int kFormatBufferSize = 64;

}  // namespace

int FormatText(char (&buffer)[64], int maxCount, const char* format, ...) {
  buffer[0] = '\0';
  if (!format) return -1;
  const int fits = kFormatBufferSize - 1;
  const int limit = maxCount < 0 || maxCount > fits ? fits : maxCount;

  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call below consumes args, so the second, writing call needs its own copy of the
  // list.
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return -1;
  }
  std::vector<char> full(static_cast<size_t>(length) + 1);
  std::vsnprintf(full.data(), full.size(), format, again);
  va_end(again);

  // Example: limit 63 and a 70-character result copy 63 characters and return -1; a 10-character
  // result copies 10 and returns 10.
  const int written = length <= limit ? length : limit;
  std::memcpy(buffer, full.data(), static_cast<size_t>(written));
  buffer[written] = '\0';
  return length <= limit ? length : -1;
}

std::string AddressWithPortToText(int family, const sockaddr* address) {
  if (!address) return {};
  DWORD length;
  if (family == AF_INET) {
    length = sizeof(sockaddr_in);
  } else if (family == AF_INET6) {
    length = sizeof(sockaddr_in6);
  } else {
    return kUnsupportedFamilyText;
  }
  char text[128] = {};
  DWORD textLength = sizeof text;
  if (WSAAddressToStringA(address, length, nullptr, text, &textLength) != 0) return {};
  return text;
}

std::string AddressToText(int family, const sockaddr* address) {
  if (!address) return {};
  if (family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    return platform::net::Ipv4ToText(in.sin_addr);
  }
  if (family == AF_INET6) {
    std::string text = AddressWithPortToText(family, address);
    // "[::1]:80" has "]:" at index 4, so it is cut to "[::1]"; without a port there is no "]:" and
    // the text stays as it is.
    size_t at = text.rfind("]:");
    if (at != std::string::npos) text.resize(at + 1);
    return text;
  }
  return kUnsupportedFamilyText;
}

bool NewGuidText(std::string& out) {
  GUID guid;
  if (CoCreateGuid(&guid) != S_OK) return false;
  char buffer[64] = {};
  // The 36-character GUID text fits well within 63, so it is never cut.
  FormatText(buffer, 63, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
             static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
             static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
             guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  out = buffer;
  return true;
}

std::uint64_t FileTimeTicksToUnixMs(std::uint64_t ticks) {
  // Ticks equal to the offset give 0; 10000 ticks more give 1 ms.
  return (ticks - 116444736000000000ULL) / 10000ULL;
}

std::uint64_t CurrentTimeMs() { return FileTimeTicksToUnixMs(platform::SystemTimeAsFileTimeTicks()); }

}  // namespace qv_reporter
