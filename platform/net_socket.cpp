/*
 * Winsock calls mapped onto BSD sockets. Startup and cleanup do nothing beyond echoing the
 * requested version, and errors are read straight from errno. Addresses are formatted and resolved
 * with inet_ntop, inet_pton and getaddrinfo.
 */
#include "platform/net_socket.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int WSAStartup(WORD versionRequested, WSADATA* data) {
  if (data) {
    data->wVersion = versionRequested;
    data->wHighVersion = versionRequested;
  }
  return 0;
}

int WSACleanup() { return 0; }

int WSAGetLastError() { return errno; }

int closesocket(SOCKET s) {
  if (s < 0) {
    errno = EBADF;
    return SOCKET_ERROR;
  }
  return ::close(s) == 0 ? 0 : SOCKET_ERROR;
}

int WSAAddressToStringA(const sockaddr* address, DWORD addressLength, void* /*protocolInfo*/,
                        char* text, DWORD* textLength) {
  if (!address || !text || !textLength) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  std::string result;
  char host[INET6_ADDRSTRLEN] = {};
  // The length must match the family's structure exactly; any other length is refused with EINVAL.
  if (address->sa_family == AF_INET && addressLength == sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    if (!inet_ntop(AF_INET, &in.sin_addr, host, sizeof host)) return SOCKET_ERROR;
    result = host;
    if (in.sin_port != 0) result += ":" + std::to_string(ntohs(in.sin_port));
  } else if (address->sa_family == AF_INET6 && addressLength == sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    if (!inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host)) return SOCKET_ERROR;
    std::string bare = host;
    if (in6.sin6_scope_id != 0) bare += "%" + std::to_string(in6.sin6_scope_id);
    // With a port, the address is bracketed so its own colons stay apart from the port's, as in
    // "[::1%2]:443".
    result = in6.sin6_port != 0 ? "[" + bare + "]:" + std::to_string(ntohs(in6.sin6_port)) : bare;
  } else {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  // *textLength counts the terminator either way: on a short buffer it becomes the size needed,
  // and on success it is the size written.
  if (result.size() + 1 > *textLength) {
    *textLength = static_cast<DWORD>(result.size() + 1);
    errno = ENOBUFS;
    return SOCKET_ERROR;
  }
  std::memcpy(text, result.c_str(), result.size() + 1);
  *textLength = static_cast<DWORD>(result.size() + 1);
  return 0;
}

namespace platform::net {

std::optional<std::uint32_t> ResolveIpv4(const std::string& host) {
  if (host.empty()) return std::nullopt;
  in_addr numeric{};
  // Dotted text is taken without a lookup; the answer keeps s_addr's network byte order.
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) return numeric.s_addr;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Only one socket type is asked for, so an address is not listed once per type; the first IPv4
  // entry wins.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<std::uint32_t> result;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in;
      std::memcpy(&in, a->ai_addr, sizeof in);
      result = in.sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(found);
  return result;
}

std::string Ipv4ToText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address, text, sizeof text)) return {};
  return text;
}

}  // namespace platform::net
