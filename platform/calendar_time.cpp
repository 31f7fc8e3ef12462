/*
 * Converts seconds since 1970 to local calendar time through the reentrant localtime_r.
 */
#include "platform/calendar_time.h"

#include <time.h>

namespace platform {

bool LocalCalendarTime(std::int64_t secondsSince1970, std::tm* out) {
  if (out == nullptr) return false;
  const time_t t = static_cast<time_t>(secondsSince1970);
  // Refuses a value that changes when narrowed to time_t.
  if (static_cast<std::int64_t>(t) != secondsSince1970) return false;
  tzset();
  return localtime_r(&t, out) != nullptr;
}

}  // namespace platform
