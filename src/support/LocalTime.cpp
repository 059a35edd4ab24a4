// Local calendar time text over the platform's conversion and strftime.
#include "support/LocalTime.h"

namespace tavorne {

namespace {

// `value` (0 to 99) as two decimal digits at `dst`.
char* putTwoDigits(char* dst, int value) noexcept {
    dst[0] = static_cast<char>('0' + value / 10);
    dst[1] = static_cast<char>('0' + value % 10);
    return dst + 2;
}

}  // namespace

std::string formatLocalTime(std::int64_t seconds, const char* format) {
    if (format == nullptr || format[0] == '\0') {
        return std::string();
    }
    std::tm local{};
    if (!toLocalCalendarTime(seconds, local)) {
        return std::string();
    }
    char text[256];
    // The format is the caller's by design of this helper.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
#pragma GCC diagnostic pop
    if (n == 0) {
        return std::string();
    }
    return std::string(text, n);
}

bool formatLocalTimeDigits(std::int64_t seconds, char* dst) noexcept {
    std::tm local{};
    if (!toLocalCalendarTime(seconds, local)) {
        return false;
    }
    // tm_year counts from 1900; a year outside 1000..9999 is left to strftime.
    if (local.tm_year < 1000 - 1900 || local.tm_year > 9999 - 1900) {
        return false;
    }
    const int year = local.tm_year + 1900;
    dst = putTwoDigits(dst, year / 100);
    dst = putTwoDigits(dst, year % 100);
    // strftime's %m, %d, %H, %M and %S: two digits each (a leap second shows as 60).
    dst = putTwoDigits(dst, local.tm_mon + 1);
    dst = putTwoDigits(dst, local.tm_mday);
    dst = putTwoDigits(dst, local.tm_hour);
    dst = putTwoDigits(dst, local.tm_min);
    putTwoDigits(dst, local.tm_sec);
    return true;
}

}  // namespace tavorne
