// Walks one segment file frame by frame under the tolerance rules of the format,
// handing every frame to a visitor and every finding to a DamageReporter. The
// start-up scan indexes with it; the command-line tool lists, checks and counts
// segments with it. Independent of QStorage and of the index.
//
// Walk rules, for a frame that starts at F (offsets are 64-bit here, so nothing wraps):
//  - no byte left at F: the walk ends (the normal end of a file);
//  - 1 to 8 bytes left: TruncatedFrameHeader, the walk ends;
//  - F beyond 2,147,483,647 (an offset that does not fit in 32 bits): OffsetTooLarge,
//    the frame is not visited, the walk ends;
//  - magic wrong: BadMagic, the walk ends; no later frame is searched for;
//  - removed frame: visited; the next frame starts at F + 9 + length;
//  - live frame: needs the 42 indexed header bytes after its frame header, else
//    ShortMessageHeader and the walk ends; visited with those bytes and, when the file
//    holds the whole message header, its stored body length; the next frame
//    starts at F + 9 + length (a length below 42 moves back into the bytes just read);
//  - a length of -9 or less would send the walk back to F or before it: the frame is
//    visited first (a live one is therefore indexed by the scan), then BackwardLength
//    and the walk ends. A length from -8 to -1 moves forward by 1 to 8 bytes;
//  - a next frame start beyond the end of the file (as measured when the walk began):
//    the frame has been visited; FrameBeyondEnd, the walk ends;
//  - the file cannot be read: ReadError, the walk ends.
// So every walk moves strictly forward, ends, and reports at most one damage.
//
// Thread-safety: one walk uses its reader, file and reporter alone; walks on different
// readers may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "index/IndexEntry.h"
#include "storage/DamageReporter.h"
#include "support/SegmentFormat.h"
#include "storage/SegmentReader.h"
#include "support/DirectoryHandle.h"
#include "support/FileHandle.h"

namespace tavorne {

// One frame as the walk meets it.
struct WalkedFrame {
    std::int64_t offset = 0;  // start of its frame header in the file
    format::FrameHeader header;
    bool live = false;  // header.removed == 0
    // Live frames: the 42 message header bytes `priority` .. `int38`. Removed frames:
    // null. Valid only during the visitor call.
    const unsigned char* indexedHeader = nullptr;
    // Live frames whose file holds all 560 message header bytes: the header's stored
    // bodyLength (taken in the same read as the indexed bytes). Otherwise false and 0.
    bool hasBodyLength = false;
    std::int32_t storedBodyLength = 0;
    // The file's size as the walk took it (WalkResult::fileSize), -1 when unknown.
    std::int64_t fileSize = -1;
};

// A non-owning reference to a callable `void(const WalkedFrame&)`. It must not outlive
// the callable; build it in the argument list of the walk (lambdas included).
class FrameVisitor {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FrameVisitor> &&
                 std::is_invocable_v<std::remove_reference_t<F>&, const WalkedFrame&>)
    FrameVisitor(F&& callable) noexcept  // NOLINT(google-explicit-constructor)
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call_([](void* object, const WalkedFrame& frame) {
              (*static_cast<std::remove_reference_t<F>*>(object))(frame);
          }) {}

    void operator()(const WalkedFrame& frame) const { call_(object_, frame); }

private:
    void* object_;
    void (*call_)(void*, const WalkedFrame&);
};

// Running totals across the files of one scan, for DamageReporter::progress. The walk
// adds its frames and calls progress every kProgressInterval frames; the caller counts
// files and reports after each one.
struct WalkTotals {
    static constexpr std::int64_t kProgressInterval = 65536;
    std::int64_t files = 0;
    std::int64_t frames = 0;
};

struct WalkResult {
    bool opened = false;            // false: the file could not be opened, nothing walked
    std::int64_t fileSize = -1;     // size when the walk began, -1 when unknown
    std::int64_t frames = 0;        // frames visited, live and removed
    std::int64_t liveFrames = 0;    // of which live
    // Where the walk stopped: the end of the file, or the start of the frame that
    // ended it with a damage.
    std::int64_t stopOffset = 0;
    std::optional<DamageKind> damage;  // the one damage reported, if any
};

// Walks the open `file`, reading through `reader`. `path` and `segment` only label the
// damages. Exceptions thrown by the visitor or the reporter propagate (the reader is
// detached first); the walk itself throws nothing.
WalkResult walkSegment(FileHandle& file, const std::string& path, std::int32_t segment, SegmentReader& reader,
                       DamageReporter& reporter, FrameVisitor visitor, WalkTotals* totals = nullptr);

// Opens `path` for reading, walks it as above and closes it. A path that cannot be
// opened (absent, a directory, no access) gives opened == false and reports nothing.
// `listedIn` not null: a listing of that directory (open, or not where the platform
// cannot hold one) has just shown `path`, a file in it, as a regular file
// (ListedSegment::listedRegular), so it is opened by its name there and without asking
// its kind again (FileHandle::openListedFile); the results are the same.
WalkResult walkSegmentFile(const std::string& path, std::int32_t segment, SegmentReader& reader,
                           DamageReporter& reporter, FrameVisitor visitor, WalkTotals* totals = nullptr,
                           const DirectoryHandle* listedIn = nullptr);

// The index entry of a live frame: `indexedHeader` is WalkedFrame::indexedHeader (42
// bytes); priority and byte17 are widened with their sign, removed is 0.
IndexEntry indexEntryFromHeader(const unsigned char* indexedHeader, std::int32_t segment,
                                std::int32_t offset) noexcept;

}  // namespace tavorne
