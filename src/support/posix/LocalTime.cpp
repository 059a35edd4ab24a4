// Local calendar time text over localtime_r and strftime.
#include "support/LocalTime.h"

#include <ctime>
#include <limits>

namespace tavorne {

std::string formatLocalTime(std::int64_t seconds, const char* format) {
    if (format == nullptr || format[0] == '\0') {
        return std::string();
    }
    if (seconds < std::numeric_limits<std::time_t>::min() ||
        seconds > std::numeric_limits<std::time_t>::max()) {
        return std::string();
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) {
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

}  // namespace tavorne
