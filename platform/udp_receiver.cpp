#include "platform/udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/errno_text.h"

namespace platform::net {

UdpReceiver::UdpReceiver(const std::string& ip, std::uint16_t port) {
  const std::string where = ip + ":" + std::to_string(port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    error_ = "not an IPv4 address: " + ip;
    return;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = "socket for " + where + ": " + FormatErrnoError(errno);
    return;
  }
  socklen_t length = sizeof address;
  // A fixed port in the system's range for automatic ports (the collector's
  // 39600 is one) can be held for a while by another program's sending
  // socket, which was given that port on every address when it first sent.
  // Such a holder lets go when it closes: a port in use is waited for, up to
  // kBusyPortWait, before the bind counts as failed.
  const auto giveUp = std::chrono::steady_clock::now() + kBusyPortWait;
  while (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (error == EADDRINUSE && port != 0 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    error_ = "bind " + where + ": " + FormatErrnoError(error);
    ::close(fd);
    return;
  }
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error_ = "getsockname " + where + ": " + FormatErrnoError(errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(address.sin_port);
}

UdpReceiver::~UdpReceiver() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> UdpReceiver::Receive(int timeoutMs) {
  if (fd_ < 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    std::vector<char> buffer(65536);
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(n));
  }
}

}  // namespace platform::net
