/*
 * Checks the conversion of seconds since 1970 into local time text, by formatLocalTime with a
 * caller's format and by formatLocalTimeDigits into a fixed 14-character field. Expected texts are
 * fixed under a ScopedTimeZone, and tests that depend on a certain zone are skipped when the
 * process cannot set it. The two functions are also compared with each other over many times and
 * zones, so a change in one has to be matched in the other. Failure shows as empty text from the
 * first and as false from the second.
 */
#include "support/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>
#include <cstring>
#include <iostream>

#include "TestPlatform.h"

namespace tavorne {
namespace {

using testing::ScopedTimeZone;

// Gives 14 digits for a four-digit year: 4 for the year and 2 each for month, day, hour, minute
// and second. It is the same layout the digits function writes, which makes the two comparable.
constexpr const char* kFormat = "%Y%m%d%H%M%S";

TEST(LocalTimeTest, FormatsInUtc) {
    ScopedTimeZone utc("UTC");
    if (!utc.honoured()) GTEST_SKIP() << "this process cannot set its own time zone (under Wine local time follows the machine's zone)";
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // Covers the second on either side of 1970, a leap day in a century year, the largest signed
    // 32-bit value, and 4102444800, which no longer fits in 32 bits.
    for (const Case c : {Case{0, "19700101000000"}, Case{1, "19700101000001"}, Case{-1, "19691231235959"},
                         Case{951782400, "20000229000000"}, Case{2147483647, "20380119031407"},
                         Case{4102444800, "21000101000000"}}) {
        SCOPED_TRACE(c.seconds);
        // Some platforms do not convert times before 1970; there the rule is empty text, not a
        // wrong date.
        if (c.seconds < 0 && !testing::localTimeBefore1970()) {
            EXPECT_EQ(formatLocalTime(c.seconds, kFormat), "");
            continue;
        }
        EXPECT_EQ(formatLocalTime(c.seconds, kFormat), c.text);
    }
}

TEST(LocalTimeTest, UsesTheLocalTimeZone) {
    // In this notation the sign is the reverse of the usual one: the number is what is added to
    // local time to reach UTC, so -2 lies to the east and second 0 reads 02:00.
    ScopedTimeZone zone("XST-2");  // two hours east of UTC, no daylight saving
    if (!zone.honoured()) GTEST_SKIP() << "this process cannot set its own time zone (under Wine local time follows the machine's zone)";
    EXPECT_EQ(formatLocalTime(0, kFormat), "19700101020000");
}

// Needs no check that the zone was honoured, because these values are out of range in any zone: 2
// to the power 60 seconds is over 36 billion years, more than the int year in struct tm can hold.
TEST(LocalTimeTest, UnconvertibleTimeGivesEmptyText) {
    ScopedTimeZone utc("UTC");
    for (const std::int64_t seconds : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                       std::int64_t{1} << 60}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(formatLocalTime(seconds, kFormat), "");
    }
}

TEST(LocalTimeTest, EmptyOrMissingFormatGivesEmptyText) {
    // Second 0 converts without trouble, so the empty result comes from the format alone. A null
    // format must be caught before it reaches the C library.
    EXPECT_EQ(formatLocalTime(0, ""), "");
    EXPECT_EQ(formatLocalTime(0, nullptr), "");
}

TEST(LocalTimeTest, DigitsAgreeWithTheFormatterInEveryZone) {
    // Zones east and west of UTC, with and without daylight saving, over the whole range
    // of a 32-bit timestamp and around changes of year and of daylight saving.
    for (const char* zone : {"UTC", "XST-2", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3", "ACST-9:30"}) {
        ScopedTimeZone tz(zone);
        SCOPED_TRACE(zone);
        if (!tz.honoured()) {
            // Whatever zone the process follows, digits and formatter must still agree.
            std::cout << "[ NOTE     ] zone " << zone << " cannot be set in this process; "
                      << "checked in the machine's zone instead\n";
        }
        // Beside the 32-bit limits these hold the last second of 1999 and the first of 2000 in
        // UTC, then two 2024 moments at which the EST5EDT rules change the clock: 07:00 UTC on 10
        // March and 06:00 UTC on 3 November.
        std::vector<std::int64_t> times = {0, -1, 1, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max(), 946684799, 946684800,
                                           1710054000, 1730613600};
        // The step is 90 days and 1777 seconds, so the time of day shifts from sample to sample as
        // well as the season. It gives about 550 times per zone.
        for (std::int64_t t = std::numeric_limits<std::int32_t>::min(); t < std::numeric_limits<std::int32_t>::max();
             t += 7777777) {
            times.push_back(t);
        }
        for (const std::int64_t t : times) {
            // The function writes 14 characters, so the text is built below with an explicit
            // length and does not rely on a terminator.
            char digits[15] = {};
            if (t < 0 && !testing::localTimeBefore1970()) {
                // The platform refuses these: both give nothing.
                EXPECT_FALSE(formatLocalTimeDigits(t, digits)) << t;
                EXPECT_EQ(formatLocalTime(t, kFormat), "") << t;
                continue;
            }
            ASSERT_TRUE(formatLocalTimeDigits(t, digits)) << t;
            EXPECT_EQ(std::string(digits, 14), formatLocalTime(t, kFormat)) << t;
        }
    }
}

// Years 999 and 10000 would need 3 or 5 digits and break the fixed width, so they are refused. The
// limits of the 64-bit range fail too.
TEST(LocalTimeTest, DigitsRefuseWhatIsNotAFourDigitYearAndWriteNothing) {
    ScopedTimeZone utc("UTC");
    if (!utc.honoured()) GTEST_SKIP() << "this process cannot set its own time zone (under Wine local time follows the machine's zone)";
    const std::int64_t year999 = -30641760000;       // 999-01-01 00:00:00
    const std::int64_t year10000 = 253402300800;     // 10000-01-01 00:00:00
    for (const std::int64_t t : {year999, year10000, std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()}) {
        char digits[14];
        // The fill makes a partial write visible: on refusal, all 14 characters must still be '#'.
        std::memset(digits, '#', sizeof digits);
        EXPECT_FALSE(formatLocalTimeDigits(t, digits)) << t;
        EXPECT_EQ(std::string(digits, 14), std::string(14, '#')) << t;
    }
    if (!testing::localTimeBefore1970()) return;  // the year 1000 lies before 1970
    char digits[14];
    // The year 999 has 365 days, so this lands on the first second of the year 1000, the lowest
    // year that is accepted.
    ASSERT_TRUE(formatLocalTimeDigits(year999 + 365LL * 86400, digits));  // 1000-01-01
    EXPECT_EQ(std::string(digits, 14), "10000101000000");
}

}  // namespace
}  // namespace tavorne
