// GUIDs: random (version 4) identifiers from the kernel's random source.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

// S_OK with a new version-4 GUID in *guid; E_POINTER for null, E_FAIL when the
// random source cannot be read (then *guid is unchanged).
HRESULT CoCreateGuid(GUID* guid);
