/*
 * Checks the reporter's utility functions against fixed tables. It covers bounded text formatting
 * and its truncation result, the shape of generated GUID text, IPv4 and IPv6 address rendering
 * with and without a port, and the scale from file-time ticks to Unix milliseconds. It also checks
 * that the demo sample parses as a JSON object. Each test stands alone and only builds address
 * structs, with no threads or sockets.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/codepage.h"
#include "reporter/utilities.h"

using namespace qv_reporter;

namespace {

// Kept in the code page that the address functions return, so it can be compared byte for byte
// with their output for an unsupported family.
const std::string kUnsupported = Utf8ToGbk("\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE7\x9A\x84"
                                           "\xE7\xBD\x91\xE7\xBB\x9C\xE7\x89\x88\xE6\x9C\xAC");

// FormatText returns the text's length when it fits and -1 when it is cut, and it always leaves a
// terminated prefix.
TEST(FormatTextTest, Table) {
  const std::string seventy(70, 'x');
  const struct {
    int maxCount;
    std::string text;
    int result;
    std::string held;
  } cases[] = {
      {63, "hello", 5, "hello"},
      {5, "hello", 5, "hello"},
      {3, "hello", -1, "hel"},           // cut at the count
      {0, "hello", -1, ""},
      {63, std::string(63, 'y'), 63, std::string(63, 'y')},
      {63, seventy, -1, std::string(63, 'x')},  // does not fit in 64 bytes
      {1000, seventy, -1, std::string(63, 'x')},
      {-1, seventy, -1, std::string(63, 'x')},
  };
  // Filling with 'Z' first makes a missing terminator visible. The 64-byte buffer caps the text at
  // 63 characters even when maxCount is 1000 or -1.
  for (const auto& c : cases) {
    char buffer[64];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(FormatText(buffer, c.maxCount, "%s", c.text.c_str()), c.result) << c.maxCount;
    EXPECT_EQ(std::string(buffer), c.held);
  }
  char buffer[64];
  // Format arguments pass through, for example 42 and 0xAB with "%d-%04X" give the 7 characters
  // "42-00AB".
  EXPECT_EQ(FormatText(buffer, 63, "%d-%04X", 42, 0xABu), 7);
  EXPECT_STREQ(buffer, "42-00AB");
}

// Twenty calls must give twenty distinct texts, each of 36 uppercase hex digits and dashes in the
// fixed GUID layout.
TEST(NewGuidTextTest, ShapeAndVersion) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string text;
    ASSERT_TRUE(NewGuidText(text));
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    EXPECT_EQ(text[13], '-');
    EXPECT_EQ(text[18], '-');
    EXPECT_EQ(text[23], '-');
    for (size_t i = 0; i < text.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) continue;
      EXPECT_NE(std::string("0123456789ABCDEF").find(text[i]), std::string::npos) << text;
    }
    EXPECT_EQ(text[14], '4') << text;                                     // version 4
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;  // variant
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// Builds an IPv4 socket address with the port in network byte order, as the address functions read
// it.
sockaddr_in Ipv4(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

sockaddr_in6 Ipv6(const char* ip, std::uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, ip, &a.sin6_addr);
  return a;
}

// A port of 0 is left out of the text. An IPv6 address with a port is bracketed, and its text
// without the port keeps the brackets. A null address gives empty text, and an unknown family
// gives kUnsupported.
TEST(AddressTextTest, Ipv4AndIpv6WithAndWithoutPort) {
  const sockaddr_in v4 = Ipv4("192.168.1.23", 8080);
  const sockaddr_in v4NoPort = Ipv4("10.0.0.1", 0);
  const sockaddr_in6 v6 = Ipv6("2001:db8::1", 443);
  const sockaddr_in6 v6NoPort = Ipv6("::1", 0);
  const struct {
    int family;
    const sockaddr* address;
    std::string withPort;
    std::string without;
  } cases[] = {
      {AF_INET, reinterpret_cast<const sockaddr*>(&v4), "192.168.1.23:8080", "192.168.1.23"},
      {AF_INET, reinterpret_cast<const sockaddr*>(&v4NoPort), "10.0.0.1", "10.0.0.1"},
      {AF_INET6, reinterpret_cast<const sockaddr*>(&v6), "[2001:db8::1]:443", "[2001:db8::1]"},
      {AF_INET6, reinterpret_cast<const sockaddr*>(&v6NoPort), "::1", "::1"},
      {AF_INET, nullptr, "", ""},
      {17, reinterpret_cast<const sockaddr*>(&v4), kUnsupported, kUnsupported},
      {AF_UNIX, reinterpret_cast<const sockaddr*>(&v4), kUnsupported, kUnsupported},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressWithPortToText(c.family, c.address), c.withPort) << c.withPort;
    EXPECT_EQ(AddressToText(c.family, c.address), c.without) << c.without;
  }
  // Pins the converted bytes, so a change in Utf8ToGbk shows up here and not only as a mismatch in
  // the table above.
  EXPECT_EQ(kUnsupported, "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xCD\xF8\xC2\xE7\xB0\xE6\xB1\xBE");
}

// The family argument must match the address it points at, and here an IPv4 struct read as
// AF_INET6 yields "".
TEST(AddressTextTest, FamilyThatDoesNotMatchTheAddressGivesEmptyText) {
  const sockaddr_in v4 = Ipv4("127.0.0.1", 80);
  EXPECT_EQ(AddressWithPortToText(AF_INET6, reinterpret_cast<const sockaddr*>(&v4)), "");
}

// 10,000,000 ticks after k1970 give 1000 ms, and 12,345,678 give 1234, so the division by 10,000
// truncates.
TEST(CurrentTimeMsTest, FileTimeScale) {
  constexpr std::uint64_t k1970 = 116444736000000000ULL;
  EXPECT_EQ(FileTimeTicksToUnixMs(k1970), 0u);
  EXPECT_EQ(FileTimeTicksToUnixMs(k1970 + 10000000ULL), 1000u);
  EXPECT_EQ(FileTimeTicksToUnixMs(k1970 + 12345678ULL), 1234u);
  const std::uint64_t now = CurrentTimeMs();
  EXPECT_GT(now, 1700000000000ULL);  // after 2023
}

// The size is counted in wide characters before the UTF-8 conversion that rapidjson parses.
TEST(UdpDemoSampleTest, IsAJsonObjectOfTheDocumentedSize) {
  EXPECT_EQ(UdpDemoSample.size(), 1373u);
  std::string utf8 = WideToUtf8(UdpDemoSample);
  rapidjson::Document doc;
  doc.Parse(utf8.c_str());
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_STREQ(doc["_x"].GetString(), "udp_demo");
  EXPECT_STREQ(doc["code"].GetString(), "udp");
  EXPECT_TRUE(doc["binding_login"].IsArray());
  EXPECT_TRUE(doc["Whitelist"].IsBool());
}

}  // namespace
