// A UDP socket bound to a local address that collects datagrams: the
// telemetry collector's stand-in in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::net {

class UdpReceiver {
 public:
  // How long a fixed port in use is waited for before the bind fails.
  static constexpr std::chrono::seconds kBusyPortWait{30};

  // Binds to ip:port; port 0 takes an ephemeral port. ok() tells whether it
  // worked, Error() why not. No SO_REUSEADDR: an address that another socket
  // holds is refused, never shared; a fixed port in use is waited for first,
  // up to kBusyPortWait, since another program's sending socket may hold it
  // for a while on every address.
  UdpReceiver(const std::string& ip, std::uint16_t port);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Why it is not bound, e.g. "bind 127.64.0.1:39600: 98:Address already in
  // use"; empty when it is.
  const std::string& Error() const { return error_; }
  // The bound port in host byte order (0 when not bound).
  std::uint16_t port() const { return port_; }
  // One datagram, or nothing when none arrives within timeoutMs.
  std::optional<std::string> Receive(int timeoutMs);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string error_;
};

}  // namespace platform::net
