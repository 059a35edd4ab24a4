// Whether a frame reads back as hosts read it, and if not, why: the verdict of the
// frame reader (FrameReader.h). One rule, judgeFrame, decides it from what was read of
// the frame; the reader adds what only its own work can meet (a file that does not
// open, a read that fails, memory that cannot be had). The verdict says nothing to
// anyone: the exported layer turns it into the host's result code and its diagnostic
// line (api/PeekVerdict.h), and the tool shows its name and meaning.
//
// A verdict is one of three sorts:
//  - the frame reads back: None;
//  - it reads back, but not whole (BodyLengthNegative: no body, and hosts are told so
//    on standard error; BodyOverrunsFrame: the body takes in the bytes that follow;
//    BodyNotPlaced: the body was copied but its stream would not take its place);
//  - it is refused (every other problem): nothing of the frame is stored for the
//    caller when the headers are refused, and the body is incomplete when the body is.
#pragma once

#include <cstdint>
#include <optional>

#include "index/SeenFrame.h"
#include "storage/DamageKind.h"
#include "support/SegmentFormat.h"

namespace tavorne {

enum class FrameProblem : std::uint8_t {
    None,                // reads back whole
    NotOpened,           // the segment file does not open (missing, not a regular file, ...)
    SharingOrAccess,     // the file's permissions, a read-only mount, or another program's sharing refused the open
    ReadError,           // a read of the file, or the question of its size, failed
    ShortHeader,         // the file does not hold the frame header and message header at the offset
    FrameTooShort,       // the frame's length, as unsigned, is below 560
    ChangedSinceOpen,    // the frame's length or stored body length is not what the scan saw
    BodyLengthNegative,  // the stored body length is below -1: no body is read
    BodyBeyondEnd,       // the body the header claims reaches past the end of the file
    BodyOverrunsFrame,   // the body runs past the frame's end: it takes in the bytes that follow
    BodyCutShort,        // the body's read came back short (the file shrank while it was read)
    BodyNotPlaced,       // a Message's body stream (in a failed state) refused its place; the body was copied
    NoMemory,            // memory for the body (or the file's path) could not be had
};

// Stable lower-case name ("none", "not-opened", "frame-too-short", ...): a problem
// that is also a kind of damage (damageKindOf) has that kind's name.
const char* frameProblemName(FrameProblem problem) noexcept;
// A sentence on what it means to hosts (the damage kind's meaning where there is one).
const char* frameProblemMeaning(FrameProblem problem) noexcept;
// The damage the tool reports for it: the four kinds of a frame that hosts index but do
// not read back whole, and UnreadableFrame for headers that cannot be read; none for
// None and for what is not damage of the frame itself (an open or read that failed, a
// change since the open, memory, a stream's state).
std::optional<DamageKind> damageKindOf(FrameProblem problem) noexcept;

// The frame is refused: the host gets an error instead of the message.
constexpr bool refusesFrame(FrameProblem problem) noexcept {
    return problem != FrameProblem::None && problem != FrameProblem::BodyLengthNegative &&
           problem != FrameProblem::BodyOverrunsFrame && problem != FrameProblem::BodyNotPlaced;
}
// The body could not be given its place in the message: hosts are told on standard error.
constexpr bool bodyNotPlaced(FrameProblem problem) noexcept {
    return problem == FrameProblem::BodyLengthNegative || problem == FrameProblem::BodyNotPlaced;
}

// True when a frame of this length can hold a message header: the length, taken as
// unsigned 32-bit, is at least 560 (so 0 to 559 fail; a length with the top bit set
// passes).
constexpr bool lengthHoldsMessageHeader(std::int32_t length) noexcept {
    return static_cast<std::uint32_t>(length) >= format::kMessageHeaderSize;
}

// What one peek came to: `code` is the cursor and index work's result code (0 when
// the frame was reached, else a code of that work, and `frame` stays None); `frame` is
// the frame reader's verdict.
struct PeekOutcome {
    std::int32_t code = 0;
    FrameProblem frame = FrameProblem::None;
};

// What is known of a frame when it is judged.
struct FrameFacts {
    // Bytes read at the frame's offset, up to 569 of them counted (the frame header and
    // the message header); -1 for a read that failed.
    std::int64_t headerBytes = 0;
    // From those bytes, when all 569 were read.
    std::int32_t frameLength = 0;
    std::int32_t bodyLength = 0;
    std::int64_t offset = 0;
    // Where the file ends, as far as the body needs: exact, or anywhere at or past the
    // body's end; -1 when not known (the body's end is then not compared).
    std::int64_t fileEnd = -1;
    // The question of the file's size failed where the body's end had to be compared.
    bool sizeFailed = false;
    // What the scan saw of the frame, or null when there is nothing to compare with.
    const SeenFrame* seen = nullptr;
    // Whether the body is judged (a peek of the header alone does not look at it).
    bool withBody = true;
};

// The rule, in its order: the headers must be read whole (ReadError, ShortHeader), the
// length must hold a message header (FrameTooShort), the frame must be the one the scan
// saw (ChangedSinceOpen); then, with the body, a body length of -1 reads back as none
// (None), one below -1 is BodyLengthNegative, a body past the file's end is
// BodyBeyondEnd (ReadError when the size was needed and not had), and a body past the
// frame's end is BodyOverrunsFrame.
FrameProblem judgeFrame(const FrameFacts& facts) noexcept;

// The rule on a frame whose headers were read whole elsewhere (the tool's readers),
// with the body judged and nothing the scan saw to compare with: the frame at
// `frameOffset` has `frameLength` and its header says `bodyLength`, in a file of
// `fileSize` bytes (-1: not known, the body's end is not compared). None,
// FrameTooShort, BodyLengthNegative, BodyBeyondEnd or BodyOverrunsFrame.
FrameProblem judgeReadHeaders(std::int32_t frameLength, std::int32_t bodyLength, std::int64_t frameOffset,
                              std::int64_t fileSize) noexcept;

// The damage the tool reports for a message whose headers were read whole elsewhere:
// damageKindOf(judgeReadHeaders(...)).
std::optional<DamageKind> readBackDamage(std::int32_t frameLength, std::int32_t bodyLength, std::int64_t frameOffset,
                                         std::int64_t fileSize) noexcept;

}  // namespace tavorne
