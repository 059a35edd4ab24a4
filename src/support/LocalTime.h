// Conversion of seconds since 1970-01-01 00:00:00 UTC to local calendar time text,
// thread-safe, implemented per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorne {

// Formats `seconds` as local time with the strftime-style `format`. Returns the text,
// or an empty string when the time cannot be converted or formatted.
std::string formatLocalTime(std::int64_t seconds, const char* format);

}  // namespace tavorne
