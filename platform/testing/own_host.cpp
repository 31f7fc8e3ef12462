#include "platform/testing/own_host.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/errno_text.h"

namespace platform::test_support {

namespace {

// Hosts between the first picks of two neighbouring process ids: a process
// takes this many before it reaches hosts that the next process id starts at.
constexpr std::uint32_t kHostsPerProcessId = 64;

std::mutex& Lock() {
  static std::mutex* m = new std::mutex;  // never destroyed: usable during exit
  return *m;
}

// Holds `host` for this process: binds an abstract local socket named after
// it and keeps that socket open until the process ends. False when another
// process, or this one, holds it already.
bool Hold(const std::string& host) {
  const std::string name = "brindle-test-host " + host;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot hold a loopback host: " + FormatErrnoError(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;  // fd stays open
  const int err = errno;
  ::close(fd);
  if (err == EADDRINUSE) return false;
  throw std::runtime_error("cannot hold loopback host " + host + ": " + FormatErrnoError(err));
}

// Claims the first free host from *next on; *next ends past it. Lock held.
std::string ClaimFrom(std::uint32_t* next) {
  for (std::uint32_t tried = 0; tried < kLoopbackHostCount; ++tried) {
    const std::string host = LoopbackHostAt(*next);
    *next = (*next + 1) % kLoopbackHostCount;
    if (Hold(host)) return host;
  }
  throw std::runtime_error("every loopback host for tests is held by a live process");
}

}  // namespace

std::string LoopbackHostAt(std::uint32_t index) {
  index %= kLoopbackHostCount;
  const std::uint32_t block = index / 254;  // one block per third octet
  return "127." + std::to_string(64 + block / 256) + "." + std::to_string(block % 256) + "." +
         std::to_string(index % 254 + 1);
}

std::string ClaimLoopbackHost(std::uint32_t from) {
  std::lock_guard<std::mutex> lock(Lock());
  std::uint32_t next = from % kLoopbackHostCount;
  return ClaimFrom(&next);
}

std::string OwnLoopbackHost() {
  std::lock_guard<std::mutex> lock(Lock());
  // A forked child starts afresh from its own process id.
  static pid_t owner = 0;
  static std::uint32_t next = 0;
  const pid_t self = ::getpid();
  if (owner != self) {
    owner = self;
    next = static_cast<std::uint32_t>(self) % (kLoopbackHostCount / kHostsPerProcessId) * kHostsPerProcessId;
  }
  return ClaimFrom(&next);
}

}  // namespace platform::test_support
