// Message times in the library's text form: local time "%Y%m%d%H%M%S", as TavPeek
// renders them.
#pragma once

#include <cstdint>
#include <string>

namespace tavorne::cli {

// Remembers the last conversion, since neighbouring messages often share a second.
// Not thread-safe.
class TimeFormatter {
public:
    // The 14-digit local time of `timestamp`, or "" when the platform cannot convert it.
    const std::string& format(std::int32_t timestamp);

private:
    bool valid_ = false;
    std::int32_t last_ = 0;
    std::string text_;
};

}  // namespace tavorne::cli
