// The texts of message times in every form, in UTC and in zones west and east of UTC
// with odd minutes, over the whole range of 32-bit times (before 1970 included, a leap
// day, the ends), that the formatter gives each timestamp its own text however the
// times it has seen before fall on its kept slots, and that local texts are the
// platform's own conversion second by second around every change of a zone's offset
// (summer times, half-hour ones, rules of odd seconds, leap seconds).
#include "TimeText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "TestPlatform.h"
#include "support/LocalTime.h"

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

// The local texts of `t` as the platform converts that one second: the compact digits,
// and the iso text of the offset those digits show (the calendar of t plus that
// offset, the offset's seconds when it has some). Empty when the platform cannot.
struct PlatformTexts {
    std::string compact;
    std::string iso;
};

PlatformTexts platformTexts(std::int64_t t) {
    char digits[14];
    if (!formatLocalTimeDigits(t, digits)) return {};
    const auto number = [&](int at, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) v = v * 10 + (digits[at + i] - '0');
        return v;
    };
    using namespace std::chrono;
    const sys_days day{year{number(0, 4)} / number(4, 2) / number(6, 2)};
    const std::int64_t shown =
        day.time_since_epoch().count() * 86400LL + number(8, 2) * 3600 + number(10, 2) * 60 + number(12, 2);
    const std::int64_t offset = shown - t;
    const std::int64_t local = t + offset;
    const sys_days localDay{days{(local >= 0 ? local : local - 86399) / 86400}};
    const year_month_day ymd{localDay};
    const std::int64_t rest = local - localDay.time_since_epoch().count() * 86400LL;
    char iso[48];
    std::snprintf(iso, sizeof iso, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(rest / 3600),
                  static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
    std::string isoText = iso;
    if (offset == 0) {
        isoText += 'Z';
    } else {
        const std::int64_t a = offset < 0 ? -offset : offset;
        char zone[16];
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(a / 3600),
                      static_cast<int>(a % 3600 / 60));
        isoText += zone;
        if (a % 60 != 0) {
            std::snprintf(zone, sizeof zone, ":%02d", static_cast<int>(a % 60));
            isoText += zone;
        }
    }
    return {std::string(digits, sizeof digits), isoText};
}

// The platform's offset at `t` (the digits as UTC minus t); 1 (no zone's) when none.
std::int64_t platformOffset(std::int64_t t) {
    const PlatformTexts texts = platformTexts(t);
    if (texts.compact.empty()) return 1;
    const std::string& c = texts.compact;
    using namespace std::chrono;
    const sys_days day{year{std::stoi(c.substr(0, 4))} / std::stoi(c.substr(4, 2)) / std::stoi(c.substr(6, 2))};
    return day.time_since_epoch().count() * 86400LL + std::stoi(c.substr(8, 2)) * 3600 +
           std::stoi(c.substr(10, 2)) * 60 + std::stoi(c.substr(12, 2)) - t;
}

TEST(TimeText, LocalTextsAreThePlatformsOwnAroundEveryChangeOfOffset) {
    const char* const zones[] = {
        "America/New_York",                           // summer time, and war time
        "Australia/Lord_Howe",                        // a summer time of half an hour
        "Europe/London",                              // double summer time in the 1940s
        "Africa/Monrovia",                            // -0:44:30 until 1972
        "right/UTC",                                  // leap seconds: 23:59:60
        "EST5EDT,M3.2.0,M11.1.0",                     // a rule, no zone files
        "AAA3:07:11BBB,M3.2.0/2:30:15,M11.1.0/1:10:05",  // changes at odd seconds
    };
    int zonesTried = 0;
    for (const char* name : zones) {
        SCOPED_TRACE(name);
        const ScopedTimeZone zone(name);
        if (!zone.honoured()) continue;
        // The hours of 1901-2038 whose offset changes inside them (or at their edges),
        // found day by day, then hour by hour.
        std::vector<std::int64_t> changes;
        constexpr std::int64_t kDay = 86400;
        for (std::int64_t d = std::int64_t{INT32_MIN} / kDay - 1; d * kDay <= INT32_MAX; ++d) {
            if (platformOffset(d * kDay) == platformOffset(d * kDay + kDay)) continue;
            for (std::int64_t h = d * 24; h < d * 24 + 24; ++h) {
                if (platformOffset(h * 3600) != platformOffset(h * 3600 + 3600)) changes.push_back(h);
            }
        }
        if (changes.empty()) continue;  // a zone without changes here (no zone files)
        ++zonesTried;
        TimeFormatter compact(TimeStyle{TimeForm::Compact, false});
        TimeFormatter iso(TimeStyle{TimeForm::Iso, false});
        int checked = 0;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            // Every second of the first and last changes and of every 25th, every 37th
            // second of the others; from the hour before to the hour after.
            const bool whole = i < 3 || i + 3 >= changes.size() || i % 25 == 0;
            for (std::int64_t t = (changes[i] - 1) * 3600; t < (changes[i] + 2) * 3600; t += whole ? 1 : 37) {
                if (t < INT32_MIN || t > INT32_MAX) continue;
                const PlatformTexts want = platformTexts(t);
                if (want.compact.empty()) continue;
                const auto ts = static_cast<std::int32_t>(t);
                ASSERT_EQ(compact.format(ts), want.compact) << t;
                ASSERT_EQ(iso.format(ts), want.iso) << t;
                ++checked;
            }
        }
        EXPECT_GT(checked, 0);
    }
    if (zonesTried == 0) GTEST_SKIP() << "this process cannot set its own time zone";
}

// A rule of the zone's own may put summer time in and take it out again inside one hour,
// where the offsets at the hour's two ends agree; the texts inside are still the
// platform's own.
TEST(TimeText, ARuleThatChangesAndChangesBackInsideOneHourIsFollowed) {
    // Summer time (+1) on 10 January from 00:10 to 00:50 UTC.
    const ScopedTimeZone zone("AAA0BBB-1,J10/0:10,J10/1:50");
    if (!zone.honoured()) GTEST_SKIP() << "this process cannot set its own time zone";
    constexpr std::int32_t kHour = 9 * 86400;  // 1970-01-10T00:00:00Z
    if (platformOffset(kHour + 1800) != 3600 || platformOffset(kHour) != 0 || platformOffset(kHour + 3599) != 0) {
        GTEST_SKIP() << "the platform does not read this rule";
    }
    TimeFormatter compact(TimeStyle{TimeForm::Compact, false});
    TimeFormatter iso(TimeStyle{TimeForm::Iso, false});
    for (std::int32_t t = kHour; t < kHour + 3600; t += 7) {
        const PlatformTexts want = platformTexts(t);
        ASSERT_EQ(compact.format(t), want.compact) << t;
        ASSERT_EQ(iso.format(t), want.iso) << t;
    }
    EXPECT_EQ(compact.format(kHour + 1800), "19700110013000");
}

}  // namespace
}  // namespace tavorne::cli
