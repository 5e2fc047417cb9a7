// MS-DOS packed date-times in local time.
#include "DosDate.h"

namespace setup {

DosDateTime DosDateTimeFromTime(std::time_t t, bool* clamped) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t); // the C runtime's reentrant form, arguments swapped
#else
    localtime_r(&t, &tm);
#endif
    bool clamp = false;
    const int year = tm.tm_year + 1900;
    // The cleared tm already has January as month 0 and midnight as its time, so only the year and
    // the day, which counts from 1, need setting.
    if (year < 1980) {
        tm = std::tm{};
        tm.tm_year = 80;
        tm.tm_mday = 1;
        clamp = true;
    } else if (year > 2107) {
        tm = std::tm{};
        tm.tm_year = 207;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        // Seconds are stored halved, so 58 is the last value that the format can give back.
        tm.tm_sec = 58;
        clamp = true;
    }
    if (clamped) {
        *clamped = clamp;
    }
    // 2000-01-02 03:04:06 packs as year 20, month 1, day 2, hour 3, minute 4 and half-seconds 3,
    // giving 0x28221883. An odd second is rounded down.
    const std::uint32_t d = (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) |
                            (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
                            (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
                            (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                            (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                            (static_cast<std::uint32_t>(tm.tm_sec) >> 1);
    // From 2044 on the year field reaches 64 and sets the top bit, so the result is negative;
    // comparing such values as signed numbers does not follow the calendar.
    return static_cast<DosDateTime>(d);
}

namespace {

// `month` must be 1 to 12, as it indexes the table; the caller tests that first in the same
// condition. 2000 is a leap year here, 2100 is not.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

std::time_t TimeFromDosDateTime(DosDateTime d) {
    // Unsigned, so that shifting a negative value right brings in no sign bits and years from 2044
    // on come out right.
    const auto u = static_cast<std::uint32_t>(d);
    const int year = static_cast<int>(u >> 25) + 1980;
    const int month = static_cast<int>((u >> 21) & 0x0F);
    const int day = static_cast<int>((u >> 16) & 0x1F);
    const int hour = static_cast<int>((u >> 11) & 0x1F);
    const int minute = static_cast<int>((u >> 5) & 0x3F);
    const int seconds = static_cast<int>(u & 0x1F) * 2;
    // mktime would carry an impossible field into the next one and so make another date of it;
    // such a date is no date at all.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || seconds > 58) {
        return static_cast<std::time_t>(-1);
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = seconds;
    // Lets mktime work out from the local zone's rules whether daylight saving time applied, since
    // the packed form doesn't record it.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace setup
