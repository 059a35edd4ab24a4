// Conversion of seconds since 1970-01-01 00:00:00 UTC to local calendar time text,
// thread-safe. The conversion itself is per platform (support/<platform>/LocalTime.cpp);
// the formatting on top of it is shared (support/LocalTime.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace tavorne {

// The platform's conversion of `seconds` to local calendar time (localtime_r on Linux,
// localtime_s on Windows): true and `local` filled, or false when the platform cannot
// convert it. The two functions below are built on it. Thread-safe.
bool toLocalCalendarTime(std::int64_t seconds, std::tm& local) noexcept;

// Formats `seconds` as local time with the strftime-style `format`. Returns the text,
// or an empty string when the time cannot be converted (a year out of range) or
// formatted (an empty or null format, or text longer than 255 bytes). Reads the time
// zone that the process last set with tzset (or on first use); it never calls tzset
// itself, so it does not race with a host that changes TZ.
std::string formatLocalTime(std::int64_t seconds, const char* format);

// The 14 characters that formatLocalTime(seconds, "%Y%m%d%H%M%S") gives whenever the
// local year has four digits (1000 to 9999), written to dst[0..13] without a string or
// strftime; returns true. Returns false and writes nothing when the time cannot be
// converted or its year has other than four digits (formatLocalTime then tells the
// text). Thread-safe and reads the time zone as formatLocalTime does.
bool formatLocalTimeDigits(std::int64_t seconds, char* dst) noexcept;

}  // namespace tavorne
