#include "TimeText.h"

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Arguments.h"
#include "UsageError.h"
#include "api/PeekRendering.h"
#include "support/LocalTime.h"

namespace tavorne::cli {

namespace {

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

Civil civilFromSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / kDay;
    std::int64_t rest = seconds % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    return Civil{y, m, d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
                 static_cast<unsigned>(rest % 60)};
}

std::int64_t secondsOf(const Civil& c) {
    return daysFromCivil(c.year, c.month, c.day) * kDay + c.hour * 3600 + c.minute * 60 + c.second;
}

// Reads `n` digits at text[at]; none when they are not all digits.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

bool valid(const Civil& c) {
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.hour > 23 || c.minute > 59 || c.second > 60) return false;
    // The day must exist in its month: going round through days keeps it.
    const Civil back = civilFromSeconds(daysFromCivil(c.year, c.month, c.day) * kDay);
    return back.month == c.month && back.day == c.day;
}

// The local time zone's offset from UTC at `seconds` (local minus UTC), from the local
// calendar text the platform gives; none when it cannot be converted.
std::optional<std::int64_t> localOffset(std::int64_t seconds) {
    char digitsOnly[14];
    const std::string local = formatLocalTimeDigits(seconds, digitsOnly) ? std::string(digitsOnly, sizeof digitsOnly)
                                                                         : formatLocalTime(seconds, "%Y%m%d%H%M%S");
    if (local.size() != 14) return std::nullopt;
    const auto y = digits(local, 0, 4), mo = digits(local, 4, 2), d = digits(local, 6, 2), h = digits(local, 8, 2),
               mi = digits(local, 10, 2), s = digits(local, 12, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    return secondsOf(Civil{*y, *mo, *d, *h, *mi, *s}) - seconds;
}

// The UTC seconds of a local calendar time (the earlier one when the clock repeats).
std::optional<std::int64_t> fromLocal(const Civil& c) {
    const std::int64_t asUtc = secondsOf(c);
    auto offset = localOffset(asUtc);
    if (!offset) return std::nullopt;
    std::int64_t t = asUtc - *offset;
    // Once more with the offset at the guess, for times near a change of offset.
    offset = localOffset(t);
    if (!offset) return std::nullopt;
    t = asUtc - *offset;
    return t;
}

// Two decimal digits of `v` (below 100) at `p`.
char* twoDigits(char* p, unsigned v) noexcept {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

// Appends "+HH:MM" or "-HH:MM" of `offset` (seconds; a whole day or more wraps), "Z"
// for 0. An offset that is not a whole number of minutes (local mean times of old
// zones, Africa/Monrovia until 1972 at -00:44:30) gets its seconds too, "-00:44:30",
// so that the text names the stored instant exactly.
void appendOffset(std::string& out, std::int64_t offset) {
    if (offset == 0) {
        out += 'Z';
        return;
    }
    const std::int64_t a = (offset < 0 ? -offset : offset) % kDay;
    char text[9];
    text[0] = offset < 0 ? '-' : '+';
    twoDigits(text + 1, static_cast<unsigned>(a / 3600));
    text[3] = ':';
    twoDigits(text + 4, static_cast<unsigned>(a % 3600 / 60));
    std::size_t size = 6;
    if (a % 60 != 0) {
        text[6] = ':';
        twoDigits(text + 7, static_cast<unsigned>(a % 60));
        size = 9;
    }
    out.append(text, size);
}

// Writes the calendar fields of `c` over `out`: "%04lld-%02u-%02uT%02u:%02u:%02u" when
// `iso`, "%04lld%02u%02u%02u%02u%02u" otherwise (the fields below 100 always; a year of
// 0 to 9999 written digit by digit, any other through snprintf).
void writeCivil(const Civil& c, bool iso, std::string& out) {
    if (c.year < 0 || c.year > 9999) {
        char text[48];
        std::snprintf(text, sizeof text, iso ? "%04lld-%02u-%02uT%02u:%02u:%02u" : "%04lld%02u%02u%02u%02u%02u",
                      static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
        out = text;
        return;
    }
    char text[19];
    char* p = twoDigits(text, static_cast<unsigned>(c.year / 100));
    p = twoDigits(p, static_cast<unsigned>(c.year % 100));
    const unsigned fields[] = {c.month, c.day, c.hour, c.minute, c.second};
    const char separators[] = {'-', '-', 'T', ':', ':'};
    for (std::size_t i = 0; i < 5; ++i) {
        if (iso) *p++ = separators[i];
        p = twoDigits(p, fields[i]);
    }
    out.assign(text, static_cast<std::size_t>(p - text));
}

void writeUtcText(std::int64_t seconds, TimeForm form, std::string& out) {
    writeCivil(civilFromSeconds(seconds), form == TimeForm::Iso, out);
    if (form == TimeForm::Iso) out += 'Z';
}

}  // namespace

std::string utcText(std::int64_t seconds, TimeForm form) {
    std::string text;
    writeUtcText(seconds, form, text);
    return text;
}

TimeStyle timeStyleOf(const Arguments& args) {
    TimeStyle style;
    style.utc = args.has("utc");
    if (const auto form = args.value("time-format")) {
        if (*form == "compact") {
            style.form = TimeForm::Compact;
        } else if (*form == "iso") {
            style.form = TimeForm::Iso;
        } else if (*form == "epoch") {
            style.form = TimeForm::Epoch;
        } else {
            throw UsageError("--time-format must be compact, iso or epoch, not '" + *form + "'");
        }
    }
    return style;
}

namespace {

// Whether the local zone is UTC all the time, so that every local ISO text ends in "Z"
// (20 characters, not 25 with "+HH:MM"): its offset is 0 in winter and summer of every
// year from 1970 to 2038, and now.
bool localZoneIsUtc() {
    for (std::int64_t year = 1970; year <= 2038; ++year) {
        for (const unsigned month : {1u, 7u}) {
            const std::int64_t t = daysFromCivil(year, month, 15) * kDay + 12 * 3600;
            if (localOffset(t).value_or(1) != 0) return false;
        }
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    return localOffset(now).value_or(1) == 0;
}

// Whether the local zone's offset is, at some stored time (1901 to 2038), not a whole
// number of minutes, so that its ISO texts there carry the offset's seconds (28
// characters, "-00:44:30"): local mean times kept into the last century, as in Liberia
// until 1972. Looked at every 10 days of that range: such offsets held for years.
bool localOffsetHasSeconds() {
    constexpr std::int64_t kStep = 10 * kDay;
    for (std::int64_t t = INT32_MIN; t <= INT32_MAX; t += kStep) {
        const std::optional<std::int64_t> offset = localOffset(t);
        if (offset && *offset % 60 != 0) return true;
    }
    const std::optional<std::int64_t> last = localOffset(INT32_MAX);
    return last && *last % 60 != 0;
}

}  // namespace

int TimeFormatter::width() const noexcept {
    switch (style_.form) {
        case TimeForm::Compact: return 14;
        case TimeForm::Iso:
            if (style_.utc) return 20;
            if (!isoWidth_) {
                try {
                    isoWidth_ = localOffsetHasSeconds() ? 28 : localZoneIsUtc() ? 20 : 25;
                } catch (...) {
                    return 28;
                }
            }
            return *isoWidth_;
        case TimeForm::Epoch: return 11;
    }
    return 14;
}

const std::string& TimeFormatter::format(std::int32_t timestamp) {
    Kept& k = kept_[static_cast<std::uint32_t>(timestamp) & (kKept - 1)];
    if (!k.valid || k.timestamp != timestamp) {
        convert(timestamp, k.text);
        k.timestamp = timestamp;
        k.valid = true;
    }
    return k.text;
}

namespace {

// The local zone's offset at `seconds` from the platform's calendar digits, when it
// gives them (a four-digit year) and they are not a leap second.
std::optional<std::int64_t> plainOffsetAt(std::int64_t seconds) {
    char d[14];
    if (!formatLocalTimeDigits(seconds, d)) return std::nullopt;
    const std::string_view text(d, sizeof d);
    const auto y = digits(text, 0, 4), mo = digits(text, 4, 2), day = digits(text, 6, 2), h = digits(text, 8, 2),
               mi = digits(text, 10, 2), s = digits(text, 12, 2);
    if (!y || !mo || !day || !h || !mi || !s || *s > 59) return std::nullopt;
    return secondsOf(Civil{*y, *mo, *day, *h, *mi, *s}) - seconds;
}

// True when TZ spells out its own rule of summer time ("STD1DST,M3.5.0,M10.5.0/3"): such
// a rule may change the offset and change it back inside one hour, which the offsets at
// the hour's two ends cannot tell. The zone files (TZ unset, ":file" or "Area/City")
// change their offset at most once an hour in every year a message can hold.
bool zoneSpellsItsOwnRule() {
    const char* tz = std::getenv("TZ");
    return tz != nullptr && tz[0] != ':' && std::strchr(tz, ',') != nullptr;
}

}  // namespace

const TimeFormatter::Hour& TimeFormatter::hourOf(std::int32_t timestamp) {
    const std::int64_t t = timestamp;
    const std::int64_t hour = (t >= 0 ? t : t - 3599) / 3600;
    Hour& h = hours_[static_cast<std::uint64_t>(hour) & (kHours - 1)];
    if (h.known && h.hour == hour) return h;
    h.hour = hour;
    h.known = true;
    const auto first = plainOffsetAt(hour * 3600);
    const auto last = plainOffsetAt(hour * 3600 + 3599);
    h.fixed = first && last && *first == *last && !zoneSpellsItsOwnRule();
    h.offset = first.value_or(0);
    if (h.fixed) {
        const std::int64_t local = hour * 3600 + h.offset;
        h.dayStart = local - ((local % kDay) + kDay) % kDay;
        std::string text;
        writeCivil(civilFromSeconds(h.dayStart), style_.form == TimeForm::Iso, text);
        // The date: the 8 digits of the compact form, "YYYY-MM-DD" of the iso one.
        h.dateSize = static_cast<std::uint8_t>(style_.form == TimeForm::Iso ? 10 : 8);
        h.fixed = text.size() == (style_.form == TimeForm::Iso ? 19u : 14u);
        if (h.fixed) std::memcpy(h.date.data(), text.data(), h.dateSize);
    }
    return h;
}

void TimeFormatter::convert(std::int32_t timestamp, std::string& text) {
    if (style_.form == TimeForm::Epoch) {
        text = std::to_string(timestamp);
    } else if (style_.utc) {
        writeUtcText(timestamp, style_.form, text);
    } else if (const Hour& hour = hourOf(timestamp); hour.fixed) {
        // The platform's calendar of that offset, as the conversions below give it: the
        // hour's date while the local day lasts, worked out again past its midnight.
        const bool iso = style_.form == TimeForm::Iso;
        const std::int64_t local = std::int64_t{timestamp} + hour.offset;
        const std::int64_t second = local - hour.dayStart;
        if (second < kDay) {
            char t[32];
            std::memcpy(t, hour.date.data(), hour.dateSize);
            char* p = t + hour.dateSize;
            if (iso) *p++ = 'T';
            p = twoDigits(p, static_cast<unsigned>(second / 3600));
            if (iso) *p++ = ':';
            p = twoDigits(p, static_cast<unsigned>(second % 3600 / 60));
            if (iso) *p++ = ':';
            p = twoDigits(p, static_cast<unsigned>(second % 60));
            text.assign(t, static_cast<std::size_t>(p - t));
        } else {
            writeCivil(civilFromSeconds(local), iso, text);
        }
        if (iso) appendOffset(text, hour.offset);
    } else if (style_.form == TimeForm::Compact) {
        // The digits straight into the kept text when they can be; strftime otherwise.
        text.resize(14);
        if (!formatLocalTimeDigits(timestamp, text.data())) text = formatLocalTime(timestamp, kTimeFormat);
    } else {
        const auto offset = localOffset(timestamp);
        if (offset) {
            writeCivil(civilFromSeconds(timestamp + *offset), true, text);
            appendOffset(text, *offset);
        } else {
            text.clear();
        }
    }
}

std::optional<std::int64_t> parseTimeText(std::string_view text, bool utc) {
    if (text.starts_with("@")) {
        std::string_view n = text.substr(1);
        const bool negative = n.starts_with("-");
        if (negative) n.remove_prefix(1);
        if (n.empty() || n.size() > 12) return std::nullopt;
        std::int64_t v = 0;
        for (const char c : n) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return negative ? -v : v;
    }
    if (text.size() == 14) {  // compact
        const auto y = digits(text, 0, 4), mo = digits(text, 4, 2), d = digits(text, 6, 2), h = digits(text, 8, 2),
                   mi = digits(text, 10, 2), s = digits(text, 12, 2);
        if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
        const Civil c{*y, *mo, *d, *h, *mi, *s};
        if (!valid(c)) return std::nullopt;
        return utc ? std::optional<std::int64_t>(secondsOf(c)) : fromLocal(c);
    }
    // ISO 8601: YYYY-MM-DD, then optionally [T ]HH:MM[:SS], then "Z", "+HH:MM", "-HH:MM"
    // or nothing (local time, or UTC with --utc).
    const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    if (!y || !mo || !d || text[4] != '-' || text[7] != '-') return std::nullopt;
    Civil c{*y, *mo, *d, 0, 0, 0};
    std::size_t at = 10;
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        const auto h = digits(text, at + 1, 2), mi = digits(text, at + 4, 2);
        if (!h || !mi || text[at + 3] != ':') return std::nullopt;
        c.hour = *h;
        c.minute = *mi;
        at += 6;
        if (at < text.size() && text[at] == ':') {
            const auto s = digits(text, at + 1, 2);
            if (!s) return std::nullopt;
            c.second = *s;
            at += 3;
        }
    }
    if (!valid(c)) return std::nullopt;
    const std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") return secondsOf(c);
    // "+HH:MM", or "+HH:MM:SS" as the iso form writes an offset with seconds.
    if ((zone.size() == 6 || (zone.size() == 9 && zone[6] == ':')) && (zone[0] == '+' || zone[0] == '-') &&
        zone[3] == ':') {
        const auto h = digits(zone, 1, 2), m = digits(zone, 4, 2);
        const auto sec = zone.size() == 9 ? digits(zone, 7, 2) : std::optional<unsigned>(0);
        if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 59) return std::nullopt;
        const std::int64_t offset =
            (zone[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(*h * 3600 + *m * 60 + *sec);
        return secondsOf(c) - offset;
    }
    if (zone.empty()) return utc ? std::optional<std::int64_t>(secondsOf(c)) : fromLocal(c);
    return std::nullopt;
}

}  // namespace tavorne::cli
