/*
 * Builds version-4 GUIDs from 16 bytes of kernel randomness. ReadRandom tries getrandom first and
 * falls back to reading /dev/urandom when that yields too few bytes.
 */
#include "platform/guid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool ReadRandom(unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Any shortfall from getrandom, such as an unsupported call, restarts from zero with
  // /dev/urandom.
  if (done == size) return true;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == size;
}

}  // namespace

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  unsigned char bytes[16];
  if (!ReadRandom(bytes, sizeof bytes)) return E_FAIL;
  GUID made;
  // The fields are filled straight from random bytes, so byte order does not matter; only the
  // version and variant bits are forced afterwards.
  std::memcpy(&made.Data1, bytes, 4);
  std::memcpy(&made.Data2, bytes + 4, 2);
  std::memcpy(&made.Data3, bytes + 6, 2);
  std::memcpy(made.Data4, bytes + 8, 8);
  made.Data3 = static_cast<std::uint16_t>((made.Data3 & 0x0FFF) | 0x4000);  // version 4
  made.Data4[0] = static_cast<std::uint8_t>((made.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  *guid = made;
  return S_OK;
}
