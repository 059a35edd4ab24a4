/*
 * Judges from lengths and offsets alone, without reading the file, and returns the name of the
 * first rule a frame breaks, or an empty view.
 */
#include "inspect/ReadBack.h"

#include "support/SegmentFormat.h"

namespace tavorne {

std::string_view readBackProblem(std::int32_t frameLength, std::int32_t bodyLength, std::int64_t frameOffset,
                                 std::int64_t fileSize) noexcept {
    const auto length = static_cast<std::uint32_t>(frameLength);
    if (length < format::kMessageHeaderSize) return "frame-too-short";
    if (bodyLength == -1) return {};
    if (bodyLength < -1) return "body-length-negative";
    const std::int64_t bodyStart = frameOffset + static_cast<std::int64_t>(format::kFullHeaderSize);
    if (fileSize >= 0 && bodyStart + bodyLength > fileSize) return "body-beyond-end";
    // With a frame length of 600 the body may take 600 - 560 = 40 bytes; 41 overruns.
    if (static_cast<std::int64_t>(bodyLength) > static_cast<std::int64_t>(length) - static_cast<std::int64_t>(format::kMessageHeaderSize)) {
        return "body-overruns-frame";
    }
    return {};
}

}  // namespace tavorne
