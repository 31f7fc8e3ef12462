/*
 * Thin loops over write and pread that retry interrupted calls, so a caller sees either the whole
 * transfer or an error number, never a silent partial result.
 */
#include "platform/file_descriptor.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

int WriteAll(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes no bytes would otherwise loop forever, so it ends as EIO.
    if (n == 0) return EIO;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::int64_t ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t length, int* error) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    *error = errno;
    return -1;
  }
}

}  // namespace platform
