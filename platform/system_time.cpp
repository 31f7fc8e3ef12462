/*
 * Converts the real-time clock to Windows file-time ticks of 100 nanoseconds counted from 1601.
 */
#include "platform/system_time.h"

#include <time.h>

namespace platform {

std::uint64_t SystemTimeAsFileTimeTicks() {
  constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // For example, 1.5 seconds past 1970 gives the offset plus 15000000 ticks.
  return kTicksFrom1601To1970 + static_cast<std::uint64_t>(now.tv_sec) * 10000000ULL +
         static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

}  // namespace platform
