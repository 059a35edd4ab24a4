// Whether a message can be read back as hosts read it (TavPeek with the body), decided
// from its frame: the peek refuses a frame length below 560, a body longer than the
// file holds answers an I/O error, a body length below -1 makes the library print
// "QStorage::peekCursor: Weird error here" and copy no body, and a body length beyond
// the frame's length hands the host the bytes of whatever follows. A body length of -1
// (none set) reads back as an empty body.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavorne {

// The kind of finding for a message whose frame at `frameOffset` has `frameLength` and
// whose header says `bodyLength`, in a file of `fileSize` bytes (-1: unknown, not
// compared); an empty view when it reads back whole.
//  "frame-too-short"       frame length below 560 (as unsigned)
//  "body-length-negative"  body length below -1
//  "body-beyond-end"       the body reaches past the end of the file
//  "body-overruns-frame"   the body runs past the frame's end into what follows
std::string_view readBackProblem(std::int32_t frameLength, std::int32_t bodyLength, std::int64_t frameOffset,
                                 std::int64_t fileSize) noexcept;

}  // namespace tavorne
