#include "platform/errno_text.h"

#include <cstring>

namespace platform {

std::string ErrnoMessage(int err) {
  char buffer[256] = {};
  // GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = ::strerror_r(err, buffer, sizeof(buffer));
  return text != nullptr ? std::string(text) : std::string();
}

std::string FormatErrnoError(int err) { return std::to_string(err) + ":" + ErrnoMessage(err); }

}  // namespace platform
