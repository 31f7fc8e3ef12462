// The machine's local calendar time (its time zone and daylight-saving rules).
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {
// Converts seconds since 1970 to local calendar time; false when the value
// cannot be represented.
bool LocalCalendarTime(std::int64_t secondsSince1970, std::tm* out);
}  // namespace platform
