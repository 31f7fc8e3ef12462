// The C library's error numbers as texts: "2:No such file or directory".
// Used where a Windows program would show a Win32 error code with the
// system's message for it.
#pragma once

#include <string>

namespace platform {

// The system's message for an error number ("No such file or directory");
// "Unknown error N" for a number the system does not know.
std::string ErrnoMessage(int err);

// The error number in decimal, ":" and the system's message for it.
std::string FormatErrnoError(int err);

}  // namespace platform
