// What a row of the tool's message listings (list, list --follow, export's manifest)
// shows of one message's headers: whether the frame header and the message header could
// be read, the frame's length, the header's body length and label, and the size of the
// segment file when it was opened. A view: the label points into whoever read it
// (a MessageHeaders, or a HeaderWalk), valid while that lives unchanged.
#pragma once

#include <cstdint>
#include <string_view>

#include "inspect/HeaderReader.h"

namespace tavorne {

struct RowHeaders {
    bool hasFrameHeader = false;   // the 9 bytes of the frame header were read
    bool readable = false;         // the 569 header bytes were read and the length holds a header
    std::int32_t frameLength = 0;  // when hasFrameHeader
    std::int32_t bodyLength = -1;  // the header's bodyLength, when readable (-1 otherwise, as a fresh header's)
    std::string_view label;        // up to its first NUL, when readable
    std::int64_t fileSize = -1;    // of the segment file when it was opened (-1: unknown)
    // When not 0, the same for every row of equal labels that one reader gave, and never
    // for another label: lets a printer reuse what it made of the label.
    std::uint64_t labelKey = 0;
};

// The row's view of headers HeaderReader read; the label points into `headers`.
inline RowHeaders rowHeadersOf(const MessageHeaders& headers) noexcept {
    RowHeaders row;
    row.hasFrameHeader = headers.hasFrameHeader;
    row.readable = headers.readable;
    row.frameLength = headers.hasFrameHeader ? headers.frame.length : 0;
    row.bodyLength = headers.header.bodyLength();
    if (headers.readable) row.label = headers.header.labelView();
    row.fileSize = headers.fileSize;
    return row;
}

}  // namespace tavorne
