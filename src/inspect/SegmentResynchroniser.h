// Finding frames again behind a damage in a segment file. Only the command-line tool
// uses this (to count what damage hides and to recover it); the start-up scan never
// searches past a damage (SegmentWalker.h) and does not call it.
//
// The chain rule: a frame is accepted at offset P of a file of S bytes when
//  1. P is at most 2,147,483,647 (offsets are signed 32-bit);
//  2. the four bytes at P are the magic (67 73 4D 51);
//  3. its `removed` byte is read but not judged: every value has a meaning;
//  4. its `length` L is at least 560 and the frame stays inside the file:
//     P + 9 + L <= S;
//  5. the `bodyLength` of its message header is L - 560, or -1 (a header whose body
//     length was never set);
//  6. the next frame start N = P + 9 + L is the end of the file (N == S), or the four
//     bytes at N are the magic.
// Rule 6 is what keeps magic bytes inside a body from starting a false frame: such a
// "frame" must also claim a length and a body length that agree and land exactly on
// another magic or on the end of the file. What remains possible is a body that itself
// holds well-formed frames ending on a frame boundary (a body that is a segment file);
// docs/segment-format.md says more.
//
// Resynchronising from an offset: if a frame is accepted there, it is taken, and the
// walk goes on at its N; otherwise the bytes from there up to the next offset where a
// frame is accepted (or to the end of the file) are skipped, and the walk goes on at
// that frame. So every byte from the start offset to the end of the file is either in
// an accepted frame or in a skipped region, in file order, and a skipped region starts
// at an offset that breaks the rule and holds no offset where a frame is accepted.
//
// Reads go through a SegmentReader attached to the file (the search window) and, for
// the look-ahead at a next frame that lies outside the window, one positioned read of
// 4 bytes. The file size is taken once, when the resynchroniser is made. Nothing here
// throws or allocates. Not thread-safe: one resynchroniser per file and thread.
#pragma once

#include <cstdint>
#include <optional>

#include "support/SegmentFormat.h"
#include "storage/DamageKind.h"
#include "storage/SegmentReader.h"
#include "support/FileHandle.h"

namespace tavorne {

// The first rule of the chain that an offset breaks.
enum class ChainFault : std::uint8_t {
    None,             // a frame is accepted here
    OffsetTooLarge,   // rule 1
    TruncatedFrame,   // fewer bytes left than a frame header (or its magic) needs
    BadMagic,         // rule 2
    LengthTooShort,   // rule 4: L below 560 (negative included)
    LengthBeyondEnd,  // rule 4: the frame would end past the end of the file
    BodyLengthMismatch,  // rule 5
    BrokenChain,      // rule 6: the next frame start is neither the end nor the magic
    ReadError,        // the file could not be read
};

// The damage kind of a fault (DamageKind.h); none for None.
std::optional<DamageKind> chainFaultKind(ChainFault fault) noexcept;
// Its stable name ("bad-magic", "body-length-mismatch", ...; "none" for None).
const char* chainFaultName(ChainFault fault) noexcept;

// A frame the chain rule accepts.
struct ChainedFrame {
    std::int64_t offset = 0;
    format::FrameHeader header;
    std::int32_t bodyLength = 0;  // as stored: length - 560, or -1

    bool live() const noexcept { return header.removed == 0; }
    // 9 + length: every byte of the frame.
    std::int64_t size() const noexcept {
        return static_cast<std::int64_t>(format::kFrameHeaderSize) + header.length;
    }
    std::int64_t end() const noexcept { return offset + size(); }
};

// What resynchronise() hands over, in file order.
class ResyncSink {
public:
    virtual ~ResyncSink() = default;
    virtual void frame(const ChainedFrame& frame) = 0;
    // [offset, offset + bytes) holds no accepted frame; `why` is the fault at `offset`.
    virtual void skipped(std::int64_t offset, std::int64_t bytes, ChainFault why) = 0;
};

struct ResyncTotals {
    std::int64_t frames = 0;        // accepted, live and removed
    std::int64_t liveFrames = 0;    // of which live
    std::int64_t liveBytes = 0;     // 9 + length of each accepted live frame
    std::int64_t skippedBytes = 0;  // bytes in skipped regions
    std::int64_t skippedRegions = 0;
    bool readError = false;         // a read failed; the rest of the file was skipped
};

class SegmentResynchroniser {
public:
    // `reader` must be attached to `file` for as long as this object is used; both
    // must outlive it.
    SegmentResynchroniser(FileHandle& file, SegmentReader& reader) noexcept;
    SegmentResynchroniser(const SegmentResynchroniser&) = delete;
    SegmentResynchroniser& operator=(const SegmentResynchroniser&) = delete;

    // The file size taken at construction; -1 when it could not be taken (then every
    // offset answers ReadError).
    std::int64_t fileSize() const noexcept { return size_; }

    // The chain rule at `offset` (>= 0). On None, `frame` holds the accepted frame;
    // otherwise it is left unspecified.
    ChainFault check(std::int64_t offset, ChainedFrame& frame) noexcept;

    // The first offset at or after `from` where a frame is accepted.
    struct Search {
        bool found = false;
        bool readError = false;  // the search stopped at a read error
        ChainedFrame frame;      // when found
    };
    Search find(std::int64_t from) noexcept;

    // Takes the chain of frames from `from` (>= 0) to the end of the file, skipping
    // and resynchronising at every offset that breaks the rule, as described above.
    // `sink` may be null (only the totals are wanted). Exceptions thrown by the sink
    // propagate.
    ResyncTotals resynchronise(std::int64_t from, ResyncSink* sink);

private:
    FileHandle& file_;
    SegmentReader& reader_;
    std::int64_t size_;
};

}  // namespace tavorne
