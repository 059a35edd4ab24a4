// Local calendar time over localtime_r.
#include "support/LocalTime.h"

#include <ctime>
#include <limits>

namespace tavorne {

// Converts seconds to local calendar fields, returning false when the count does not fit time_t or
// localtime_r cannot represent the result.
bool toLocalCalendarTime(std::int64_t seconds, std::tm& local) noexcept {
    if (seconds < std::numeric_limits<std::time_t>::min() ||
        seconds > std::numeric_limits<std::time_t>::max()) {
        return false;
    }
    const auto t = static_cast<std::time_t>(seconds);
    return ::localtime_r(&t, &local) != nullptr;
}

}  // namespace tavorne
