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
        tm.tm_sec = 58;
        clamp = true;
    }
    if (clamped) {
        *clamped = clamp;
    }
    const std::uint32_t d = (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) |
                            (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
                            (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
                            (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                            (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                            (static_cast<std::uint32_t>(tm.tm_sec) >> 1);
    return static_cast<DosDateTime>(d);
}

std::time_t TimeFromDosDateTime(DosDateTime d) {
    const auto u = static_cast<std::uint32_t>(d);
    std::tm tm{};
    tm.tm_year = static_cast<int>(u >> 25) + 80;
    tm.tm_mon = static_cast<int>((u >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((u >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((u >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((u >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(u & 0x1F) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace setup
