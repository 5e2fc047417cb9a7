// MS-DOS packed date-times.
#include <gtest/gtest.h>

#include "platform/DosDate.h"

namespace setup {
namespace {

// The packed form has five bits for seconds and so counts them in pairs: 59 is stored as 29 and
// reads back as 58.
TEST(DosDate, RoundTripsLocalTimeToTwoSeconds) {
    std::tm tm{};
    tm.tm_year = 99;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    // Lets mktime decide whether daylight saving applies; the zero left by the initialiser would
    // assert standard time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    const DosDateTime d = DosDateTimeFromTime(t);
    EXPECT_EQ(static_cast<std::uint32_t>(d),
              (19u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);
    // One second less than went in, because the odd second is lost.
    EXPECT_EQ(TimeFromDosDateTime(d), t - 1);
}

// The local time of a calendar second.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so January 1980 becomes year 80, month 0.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Only what lies outside 1980..2107 is clamped: the first and last years themselves are kept.
TEST(DosDate, ClampsOutsideItsRange) {
    // Year field 0, month 1, day 1, midnight. Months and days count from 1, so no real date packs
    // to 0, which leaves 0 free as the table's marker.
    constexpr DosDateTime kFirst = (1 << 21) | (1 << 16);
    // Rows marked 0 are compared to the exact second, so their times must be even: hence 23:59:58,
    // and the current time halved and doubled.
    const struct {
        const char* what;
        std::time_t time;
        bool clamped;
        DosDateTime date; // 0: the time's own date, read back to the same second
    } cases[] = {
        {"1970", 0, true, kFirst},
        {"the last second of 1979", LocalTime(1979, 12, 31, 23, 59, 59), true, kFirst},
        {"the first second of 1980", LocalTime(1980, 1, 1, 0, 0, 0), false, kFirst},
        {"the middle of 1980", LocalTime(1980, 7, 15, 12, 30, 10), false, 0},
        {"the end of 1980", LocalTime(1980, 12, 31, 23, 59, 58), false, 0},
        {"now", std::time(nullptr) / 2 * 2, false, 0},
        {"the last day of 2107", LocalTime(2107, 12, 31, 12, 0, 0), false, 0},
        {"2108", LocalTime(2108, 1, 1, 0, 0, 0), true,
         static_cast<DosDateTime>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
                                  (59u << 5) | 29u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
        // fails in either case.
        bool clamped = !c.clamped;
        const DosDateTime d = DosDateTimeFromTime(c.time, &clamped);
        EXPECT_EQ(clamped, c.clamped);
        if (c.date != 0) {
            EXPECT_EQ(d, c.date);
        } else {
            EXPECT_EQ(TimeFromDosDateTime(d), c.time);
        }
    }
}

// mktime carries an impossible field into the next one; such a date must fail instead of
// becoming another date.
TEST(DosDate, FieldsOutOfRangeAreNoDate) {
    // Packs without checking, so impossible fields reach the decoder intact. A value must still
    // fit its bits (month up to 15, day and hour up to 31, minute up to 63), or it spills into the
    // next field. The last argument counts two-second units: 29 means 58 seconds.
    const auto dos = [](unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned seconds2) {
        return static_cast<DosDateTime>(((year - 1980) << 25) | (month << 21) | (day << 16) |
                                        (hour << 11) | (minute << 5) | seconds2);
    };
    const struct {
        const char* what;
        DosDateTime date;
    } invalid[] = {
        {"month 0", dos(1999, 0, 10, 12, 0, 0)},
        {"month 13", dos(1999, 13, 10, 12, 0, 0)},
        {"month 15", dos(1999, 15, 10, 12, 0, 0)},
        {"day 0", dos(1999, 6, 0, 12, 0, 0)},
        {"31 April", dos(1999, 4, 31, 12, 0, 0)},
        {"29 February of a common year", dos(1999, 2, 29, 12, 0, 0)},
        {"29 February 2100, a century that is no leap year", dos(2100, 2, 29, 12, 0, 0)},
        {"hour 24", dos(1999, 6, 10, 24, 0, 0)},
        {"hour 31", dos(1999, 6, 10, 31, 0, 0)},
        {"minute 60", dos(1999, 6, 10, 12, 60, 0)},
        {"seconds field 30", dos(1999, 6, 10, 12, 0, 30)},
        {"every bit set", -1},
    };
    for (const auto& c : invalid) {
        EXPECT_EQ(TimeFromDosDateTime(c.date), static_cast<std::time_t>(-1)) << c.what;
    }
    // Neighbours of the refused dates, so a check that is too strict shows up as well. 2000 is a
    // leap year because 400 divides it; 2100 is not.
    const struct {
        const char* what;
        DosDateTime date;
    } valid[] = {
        {"first second", dos(1980, 1, 1, 0, 0, 0)},
        {"last second", dos(2107, 12, 31, 23, 59, 29)},
        {"29 February of a leap year", dos(2000, 2, 29, 12, 0, 0)},
        {"29 February 2096", dos(2096, 2, 29, 12, 0, 0)},
        {"28 February 2100", dos(2100, 2, 28, 12, 0, 0)},
        {"30 April", dos(1999, 4, 30, 12, 0, 0)},
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.what);
        const std::time_t t = TimeFromDosDateTime(c.date);
        // Stops the whole test at the first failure, since packing -1 again would say nothing
        // useful.
        ASSERT_NE(t, static_cast<std::time_t>(-1));
        EXPECT_EQ(DosDateTimeFromTime(t), c.date); // the same date, not a shifted one
    }
}

} // namespace
} // namespace setup
