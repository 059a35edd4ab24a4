// Local calendar time over the C runtime's localtime_s.
#include "support/LocalTime.h"

#include <ctime>
#include <limits>

namespace tavorne {

bool toLocalCalendarTime(std::int64_t seconds, std::tm& local) noexcept {
    if (seconds < std::numeric_limits<std::time_t>::min() ||
        seconds > std::numeric_limits<std::time_t>::max()) {
        return false;
    }
    const auto t = static_cast<std::time_t>(seconds);
    // Refuses what the runtime cannot convert (before 1970 among others) with an error.
    return ::localtime_s(&local, &t) == 0;
}

}  // namespace tavorne
