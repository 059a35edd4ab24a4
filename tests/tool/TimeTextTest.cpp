// The texts of message times in every form, in UTC and in zones west and east of UTC
// with odd minutes, over the whole range of 32-bit times (before 1970 included, a leap
// day, the ends), and that the formatter gives each timestamp its own text however the
// times it has seen before fall on its kept slots.
#include "TimeText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "TestPlatform.h"

namespace tavorne::cli {
namespace {

using tavorne::testing::ScopedTimeZone;

struct TimeCase {
    std::int32_t timestamp;
    const char* utcIso;   // also the digits of the compact UTC form
    const char* westIso;  // in "WST+3:30", three and a half hours behind UTC
    const char* eastIso;  // in "OST-5:45", five hours and 45 minutes ahead
};

const TimeCase kCases[] = {
    {0, "1970-01-01T00:00:00Z", "1969-12-31T20:30:00-03:30", "1970-01-01T05:45:00+05:45"},
    {-1, "1969-12-31T23:59:59Z", "1969-12-31T20:29:59-03:30", "1970-01-01T05:44:59+05:45"},
    {INT32_MIN, "1901-12-13T20:45:52Z", "1901-12-13T17:15:52-03:30", "1901-12-14T02:30:52+05:45"},
    {INT32_MAX, "2038-01-19T03:14:07Z", "2038-01-18T23:44:07-03:30", "2038-01-19T08:59:07+05:45"},
    {951825600, "2000-02-29T12:00:00Z", "2000-02-29T08:30:00-03:30", "2000-02-29T17:45:00+05:45"},
};

// "2000-02-29T12:00:00Z" -> "20000229120000".
std::string compactOf(const std::string& iso) {
    std::string digits;
    for (const char c : iso.substr(0, 19)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

TEST(TimeText, EveryFormInUtcAndInZonesWestAndEast) {
    for (const TimeCase& c : kCases) {
        SCOPED_TRACE(c.timestamp);
        TimeFormatter utcIso(TimeStyle{TimeForm::Iso, true});
        TimeFormatter utcCompact(TimeStyle{TimeForm::Compact, true});
        TimeFormatter epoch(TimeStyle{TimeForm::Epoch, false});
        EXPECT_EQ(utcIso.format(c.timestamp), c.utcIso);
        EXPECT_EQ(utcCompact.format(c.timestamp), compactOf(c.utcIso));
        EXPECT_EQ(epoch.format(c.timestamp), std::to_string(c.timestamp));
        EXPECT_EQ(utcText(c.timestamp, TimeForm::Iso), c.utcIso);
        EXPECT_EQ(utcText(c.timestamp, TimeForm::Compact), compactOf(c.utcIso));
    }
    const struct {
        const char* zone;
        const char* TimeCase::*iso;
    } zones[] = {{"WST+3:30", &TimeCase::westIso}, {"OST-5:45", &TimeCase::eastIso}};
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        const ScopedTimeZone zone(z.zone);
        if (!zone.honoured()) GTEST_SKIP() << "this process cannot set its own time zone";
        for (const TimeCase& c : kCases) {
            SCOPED_TRACE(c.timestamp);
            if (c.timestamp < 0 && !tavorne::testing::localTimeBefore1970()) continue;
            TimeFormatter iso(TimeStyle{TimeForm::Iso, false});
            TimeFormatter compact(TimeStyle{TimeForm::Compact, false});
            EXPECT_EQ(iso.format(c.timestamp), c.*z.iso);
            EXPECT_EQ(compact.format(c.timestamp), compactOf(c.*z.iso));
        }
    }
}

// A zone whose offset is not a whole number of minutes (Liberia kept its local mean
// time, 44 minutes 30 seconds behind UTC, until 1972): the iso text carries the offset's
// seconds, so that it names the stored instant and reads back to it; a cut offset
// ("-00:44") would be 30 seconds away. The POSIX form of the zone needs no zone files;
// the named one is tried where the system has them.
TEST(TimeText, AnOffsetWithSecondsNamesTheInstantExactly) {
    constexpr std::int32_t kJune1971 = 44625600;  // 1971-06-01T12:00:00Z
    const struct {
        const char* zone;
        std::int32_t timestamp;
        const char* iso;
    } cases[] = {
        {"MMT+0:44:30", kJune1971, "1971-06-01T11:15:30-00:44:30"},
        {"MMT+0:44:30", kJune1971 + 29, "1971-06-01T11:15:59-00:44:30"},
        {"XST-5:45:07", 0, "1970-01-01T05:45:07+05:45:07"},
        {"Africa/Monrovia", kJune1971, "1971-06-01T11:15:30-00:44:30"},
        {"Africa/Monrovia", 1700000000, "2023-11-14T22:13:20Z"},  // UTC since 1972
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const ScopedTimeZone zone(c.zone);
        if (!zone.honoured()) GTEST_SKIP() << "this process cannot set its own time zone";
        TimeFormatter iso(TimeStyle{TimeForm::Iso, false});
        const std::string text = iso.format(c.timestamp);
        if (std::string(c.zone) == "Africa/Monrovia" && text.ends_with("Z") && c.timestamp == kJune1971) {
            std::cout << "[ NOTE     ] no zone data for Africa/Monrovia here: the named zone is not tried\n";
            continue;
        }
        EXPECT_EQ(text, c.iso);
        EXPECT_EQ(parseTimeText(text, false), std::optional<std::int64_t>(c.timestamp));
        EXPECT_EQ(parseTimeText(text, true), std::optional<std::int64_t>(c.timestamp)) << "an offset is not local";
    }
    // The column is as wide as the texts: with the offset's seconds in such a zone, even
    // where the zone's offset is a whole number of minutes now (Monrovia: UTC since 1972).
    const struct {
        const char* zone;
        int width;
    } widths[] = {{"UTC0", 20}, {"WST+3:30", 25}, {"MMT+0:44:30", 28}, {"XST-5:45:07", 28}, {"Africa/Monrovia", 28}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.zone);
        const ScopedTimeZone zone(w.zone);
        TimeFormatter iso(TimeStyle{TimeForm::Iso, false});
        if (std::string(w.zone) == "Africa/Monrovia" && iso.format(kJune1971).ends_with("Z")) continue;
        EXPECT_EQ(iso.width(), w.width);
        EXPECT_EQ(TimeFormatter(TimeStyle{TimeForm::Iso, true}).width(), 20) << "--utc";
    }
    // Offsets the parser refuses: seconds out of range, a lone colon.
    EXPECT_FALSE(parseTimeText("1971-06-01T11:15:30-00:44:60", true));
    EXPECT_FALSE(parseTimeText("1971-06-01T11:15:30-00:44:", true));
    EXPECT_FALSE(parseTimeText("1971-06-01T11:15:30-00:44:3", true));
}

TEST(TimeText, EachTimestampGetsItsOwnTextWhateverWasKeptBefore) {
    // Timestamps that share kept slots (equal low bits), repeats, and neighbours, in an
    // order that goes back and forth; each text must be the one worked out afresh.
    std::vector<std::int32_t> times;
    for (std::int32_t i = 0; i < 3000; ++i) {
        times.push_back(1700000000 + (i % 7) * 1024 + (i % 3));
        times.push_back(1700000000 - i * 4096);
        times.push_back(1700000000 + i);
    }
    for (const TimeStyle style : {TimeStyle{TimeForm::Iso, true}, TimeStyle{TimeForm::Compact, true},
                                  TimeStyle{TimeForm::Epoch, false}}) {
        TimeFormatter kept(style);
        for (const std::int32_t t : times) {
            ASSERT_EQ(kept.format(t), style.form == TimeForm::Epoch ? std::to_string(t) : utcText(t, style.form)) << t;
        }
    }
}

}  // namespace
}  // namespace tavorne::cli
