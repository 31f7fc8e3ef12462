// The system clock in the Windows file-time scale.
#pragma once

#include <cstdint>

namespace platform {

// The current UTC time in 100-nanosecond units since 1601-01-01 00:00 UTC.
std::uint64_t SystemTimeAsFileTimeTicks();

}  // namespace platform
