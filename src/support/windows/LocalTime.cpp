// Local calendar time over the C runtime's _localtime64_s: 64-bit times on 32-bit
// Windows too, where time_t may be 32 bits.
#include "support/LocalTime.h"

#include <ctime>

namespace tavorne {

bool toLocalCalendarTime(std::int64_t seconds, std::tm& local) noexcept {
    const __time64_t t = seconds;
    // Refuses what the runtime cannot convert (before 1970, after 3000) with an error.
    return ::_localtime64_s(&local, &t) == 0;
}

}  // namespace tavorne
