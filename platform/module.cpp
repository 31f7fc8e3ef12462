/*
 * Maps between addresses and loaded modules. A handle is a mapping's base address taken from
 * dladdr. ModuleFilePath turns a handle back into a path by walking the loaded objects with
 * dl_iterate_phdr until one of their loadable segments contains that address. The loader lists the
 * executable with an empty name, so its path comes from ExecutablePath instead.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstring>

#include "platform/fs.h"
#include "platform/sync.h"

namespace platform {

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info;
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fbase) return nullptr;
  return reinterpret_cast<HMODULE>(info.dli_fbase);
}

namespace {
struct Lookup {
  std::uintptr_t address = 0;
  bool found = false;
  bool isExecutable = false;
  std::string name;
};

int FindModule(dl_phdr_info* info, size_t, void* data) {
  auto* lookup = static_cast<Lookup*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    // A handle matches when it lies inside a PT_LOAD segment, for example base 0x7f0000 against a
    // segment starting at 0x7f0000 with size 0x2000.
    if (lookup->address >= start && lookup->address < start + ph.p_memsz) {
      lookup->found = true;
      // The executable is listed with an empty name.
      lookup->isExecutable = !info->dlpi_name || info->dlpi_name[0] == '\0';
      if (!lookup->isExecutable) lookup->name = info->dlpi_name;
      // Returning non-zero ends dl_iterate_phdr at the first match.
      return 1;
    }
  }
  return 0;
}
}  // namespace

std::string ModuleFilePath(HMODULE module) {
  if (!module) return ExecutablePath();
  Lookup lookup;
  lookup.address = reinterpret_cast<std::uintptr_t>(module);
  ::dl_iterate_phdr(FindModule, &lookup);
  if (!lookup.found) return {};
  return lookup.isExecutable ? ExecutablePath() : lookup.name;
}

}  // namespace platform

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = platform::ModuleFilePath(module);
  if (path.empty()) {
    buffer[0] = '\0';
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Same truncation rule as the wide version: a path of exactly size bytes leaves no room for the
  // terminator.
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.data(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
