/*
 * Puts the calling thread into a new network namespace and raises that namespace's loopback
 * interface. Each failing step is reported as text that starts with the call that failed, and an
 * empty string means success.
 */
#include "platform/testing/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errno_text.h"

namespace platform::test_support {

std::string EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return "unshare(CLONE_NEWNET): " + platform::FormatErrnoError(errno);
  // A new namespace's loopback is down: bring it up.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket: " + platform::FormatErrnoError(errno);
  ifreq request{};
  // At most IFNAMSIZ-1 bytes are copied into the zero-filled request, so the name always keeps its
  // terminating null.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = "SIOCGIFFLAGS lo: " + platform::FormatErrnoError(errno);
  } else {
    // The current flags were read first and only IFF_UP is added, so lo's other flags stay as they
    // were.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = "SIOCSIFFLAGS lo: " + platform::FormatErrnoError(errno);
  }
  ::close(fd);
  return failure;
}

}  // namespace platform::test_support
