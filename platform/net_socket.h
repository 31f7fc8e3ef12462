// Windows Sockets 1.1 over POSIX sockets: what the telemetry library needs to
// send datagrams and to write socket addresses as text.
//
// Startup and cleanup do nothing; a socket is a file descriptor and the empty
// socket is -1. socket(), sendto() and htons() are the POSIX calls themselves.
// Address families are the platform's own (AF_INET, AF_INET6).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/win_types.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
};

// Always succeeds (0) and reports the requested version.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
// The error of the last failed socket call on this thread (an errno value).
int WSAGetLastError();
int closesocket(SOCKET s);

// Writes a socket address as text: "a.b.c.d:port" or "[v6%scope]:port"; with
// port 0 the bare address. addressLength must be the size of the family's
// address (sockaddr_in or sockaddr_in6). On input *textLength is the size of
// text; on success it becomes the length with the terminating zero. Answers 0
// or SOCKET_ERROR.
int WSAAddressToStringA(const sockaddr* address, DWORD addressLength, void* protocolInfo,
                        char* text, DWORD* textLength);

namespace platform::net {

// Resolves a host name to its first IPv4 address, in network byte order.
using Ipv4Resolver = std::function<std::optional<std::uint32_t>(const std::string& host)>;

// The system resolver (getaddrinfo, IPv4 only). A dotted address is taken as
// it stands and never reaches a name server; an empty host gives nothing.
std::optional<std::uint32_t> ResolveIpv4(const std::string& host);

// Dotted-decimal text of an IPv4 address.
std::string Ipv4ToText(in_addr address);

}  // namespace platform::net
