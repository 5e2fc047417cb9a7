// MS-DOS packed date-times (local time), as the archive stores file dates.
#pragma once

#include <cstdint>
#include <ctime>

namespace setup {

// Bits 0-4 seconds/2, 5-10 minutes, 11-15 hours, 16-20 day, 21-24 month, 25-31 years since 1980.
using DosDateTime = std::int32_t;

// The local time of `t` as a DOS date-time; times before 1980 or after 2107 are clamped to the
// first or last representable second (`clamped` tells whether that happened).
DosDateTime DosDateTimeFromTime(std::time_t t, bool* clamped = nullptr);

// The host time of a DOS date-time read as local time; -1 when a field is out of range (month
// 0 or above 12, day 0 or past the month's end, hour above 23, minute above 59, seconds field
// above 29) or mktime fails.
std::time_t TimeFromDosDateTime(DosDateTime d);

} // namespace setup
