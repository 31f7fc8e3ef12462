// Helpers for building telemetry field values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net_socket.h"

namespace qv_reporter {

// printf into a 64-byte buffer, writing at most maxCount characters (a
// negative count: as many as fit) and a terminating zero. Returns the number
// of characters written, or -1 when the text was cut (the buffer then holds
// the terminated prefix) or formatting failed.
int FormatText(char (&buffer)[64], int maxCount, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// "a.b.c.d:port" or "[v6]:port" (bare address when the port is 0). An empty
// text for a null address or a failed conversion; for a family other than
// AF_INET and AF_INET6 "不支持的网络版本" in GBK.
std::string AddressWithPortToText(int family, const sockaddr* address);
// The same without the port; an IPv6 address with a port stays bracketed.
std::string AddressToText(int family, const sockaddr* address);

// A new GUID as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper case). False, and
// out unchanged, when none could be made.
bool NewGuidText(std::string& out);

// Milliseconds since 1970-01-01 00:00 UTC.
std::uint64_t CurrentTimeMs();
// The same for a time in 100-nanosecond units since 1601-01-01 UTC.
std::uint64_t FileTimeTicksToUnixMs(std::uint64_t ticks);

// A sample report document (two-blank indent), kept as a reference for
// report builders.
extern const std::wstring UdpDemoSample;

}  // namespace qv_reporter
