// Loaded modules: the executable and the shared objects mapped into the
// process. A module handle is the address at which the module is mapped.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace platform {
// The module that holds the address (the allocation base of its mapping);
// null when no loaded module holds it.
HMODULE ModuleFromAddress(const void* address);
// The module's file path; null means the executable. Empty when unknown.
std::string ModuleFilePath(HMODULE module);
}  // namespace platform

// Windows semantics: the length without the terminator when it fits, else
// size-1 characters, a terminator and the answer size with
// ERROR_INSUFFICIENT_BUFFER; 0 with ERROR_INVALID_HANDLE for an unknown module.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
