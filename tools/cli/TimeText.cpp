/*
 * Converts a timestamp to local time text and keeps the last result, which the next differing call
 * overwrites.
 */
#include "TimeText.h"

#include "api/PeekRendering.h"
#include "support/LocalTime.h"

namespace tavorne::cli {

const std::string& TimeFormatter::format(std::int32_t timestamp) {
    if (!valid_ || timestamp != last_) {
        text_ = formatLocalTime(timestamp, kTimeFormat);
        last_ = timestamp;
        valid_ = true;
    }
    return text_;
}

}  // namespace tavorne::cli
