// Message times as text, in the form the user asks for, and times given on the command
// line back to seconds.
//
// Forms (--time-format):
//  - compact: "%Y%m%d%H%M%S", local time as TavPeek renders it (the default);
//  - iso: ISO 8601 with the offset, "2024-05-01T14:00:00+02:00"; "Z" in UTC; an
//    offset that is not a whole number of minutes with its seconds as well
//    ("1971-06-01T11:15:30-00:44:30"), so the text always names the stored instant;
//  - epoch: the stored number of seconds since 1970-01-01 00:00:00 UTC.
// --utc renders compact and iso in UTC instead of the local time zone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavorne::cli {

class Arguments;

enum class TimeForm { Compact, Iso, Epoch };

struct TimeStyle {
    TimeForm form = TimeForm::Compact;
    bool utc = false;
};

// The style of --time-format and --utc; a UsageError for an unknown form.
TimeStyle timeStyleOf(const Arguments& args);

// Remembers recent conversions, each under its exact timestamp, since many messages
// often share a second (in index order they need not be neighbours: messages of one
// second may lie in many priorities). A constant number of texts is kept. Local times
// are worked out from the zone's offset over the UTC hour of the timestamp, asked of the
// platform for the hour's first and last second and remembered for a constant number of
// hours: when both answers are the same offset (and neither is a leap second), every
// second of the hour is written from it; otherwise each second is asked for. Not
// thread-safe.
class TimeFormatter {
public:
    explicit TimeFormatter(TimeStyle style = {}) : style_(style) {}

    // The text of `timestamp`, or "" when it cannot be converted. Valid until the next call.
    const std::string& format(std::int32_t timestamp);
    // The width of a column of these texts: 14 for compact, 11 for epoch, 20 for iso in
    // UTC (with --utc, or a local zone that is UTC all year: the texts end in "Z"), 25
    // for iso with an offset, 28 for iso in a zone whose offset has seconds at some
    // time a message can hold (1901 to 2038), whatever the times listed.
    int width() const noexcept;

private:
    struct Kept {
        bool valid = false;
        std::int32_t timestamp = 0;
        std::string text;
    };
    static constexpr std::size_t kKept = 1024;  // a power of two

    // The local zone's offset (local minus UTC, in seconds) all through one UTC hour.
    struct Hour {
        std::int64_t hour = 0;  // the timestamp's hour: floor(timestamp / 3600)
        bool known = false;     // the slot holds that hour
        bool fixed = false;     // the offset is the same at both ends of the hour
        std::int64_t offset = 0;
        // When fixed: the local date at the hour's start, as the form writes it, and the
        // local seconds (UTC seconds plus the offset) of that date's midnight.
        std::int64_t dayStart = 0;
        std::array<char, 16> date{};
        std::uint8_t dateSize = 0;
    };
    static constexpr std::size_t kHours = 256;  // a power of two

    void convert(std::int32_t timestamp, std::string& text);
    // The hour of `timestamp`, looked up or asked of the platform.
    const Hour& hourOf(std::int32_t timestamp);

    TimeStyle style_;
    mutable std::optional<int> isoWidth_;  // found the first time it is asked
    std::array<Kept, kKept> kept_;  // the slot of a timestamp is its low bits
    std::array<Hour, kHours> hours_;  // the slot of an hour is its low bits
};

// Seconds since 1970-01-01 00:00:00 UTC of a time given as "@SECONDS", ISO 8601 with
// "Z" or an offset ("2024-05-01T12:00:00Z", "2024-05-01T14:00:00+02:00", or with the
// offset's seconds "-00:44:30" as the iso form writes them; the seconds
// may be left out, the "T" may be a space, a date alone is its midnight; without "Z"
// or an offset the time is local), or the compact local form "%Y%m%d%H%M%S". `utc`
// reads the local forms as UTC. None for anything else.
std::optional<std::int64_t> parseTimeText(std::string_view text, bool utc);

// The UTC calendar text "%Y%m%d%H%M%S" (compact) or ISO 8601 with "Z" of `seconds`.
std::string utcText(std::int64_t seconds, TimeForm form);

}  // namespace tavorne::cli
