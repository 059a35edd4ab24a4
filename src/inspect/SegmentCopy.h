// Writing the recovered copy of one segment file: every frame that recoverSegment
// (inspect/SegmentRecovery.h) hands over is copied byte for byte, in file order, into a
// new file; damaged regions are left out, and so are removed frames when asked. A live
// frame that hosts could index but not read back whole (storage/FrameVerdict.h: a body length below
// -1, one past the end of its frame or of the file) is left out as a damaged region
// named after that finding, so that the copy reads back everywhere. The new file is
// written where the caller says (recover's staging directory) and handed back to the
// caller to reach the disk (recover's SyncBatch); the copy as a whole is put in place
// once every file is there.
//
// What is kept and what is left out is handed to a callback as regions: a run of
// adjacent frames of the same kind (seen by hosts, hidden behind damage, removed and
// dropped) is one region; every damaged region is one of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "storage/SegmentReader.h"
#include "support/FileHandle.h"
#include "support/NewFile.h"

namespace tavorne {

struct CopiedRegion {
    enum class Kind { Kept, Damaged, Removed };
    Kind kind = Kind::Kept;
    std::int64_t offset = 0;  // in the source file
    std::int64_t bytes = 0;
    std::int64_t frames = 0;    // Kept and Removed: frames in the region
    std::int64_t messages = 0;  // Kept: live frames among them
    bool hidden = false;        // Kept: the frames lie behind the damage that ends the walk
    std::string why;            // Damaged: the damage's name
    std::int64_t outOffset = 0;  // Kept: where the region starts in the copy
};

struct SegmentCopyTotals {
    std::int64_t keptBytes = 0;
    std::int64_t messages = 0;        // live frames kept
    std::int64_t hiddenMessages = 0;  // of which hidden behind damage in the source
    std::int64_t removedKept = 0;
    std::int64_t removedDropped = 0;
    std::int64_t damagedBytes = 0;
    std::int64_t damagedRegions = 0;
};

using RegionHandler = std::function<void(const CopiedRegion&)>;
// Takes a written copy (`file`, named `path`) to make it durable.
using CopyHandler = std::function<void(NewFile file, const std::string& path)>;

// Why a copy stopped, with a one-line message (what()).
class SegmentCopyFailure : public std::runtime_error {
public:
    enum class Cause {
        SourceUnreadable,  // the source file could not be read (or changed under the copy)
        CopyUnwritable,    // the copy could not be created or written
        Interrupted,       // a stop was requested (support/StopSignal.h)
    };
    SegmentCopyFailure(Cause cause, const std::string& message) : std::runtime_error(message), cause_(cause) {}
    Cause cause() const noexcept { return cause_; }

private:
    Cause cause_;
};

// Copies the recoverable frames of the open segment file `source` (labelled `path` and
// `segment`) into a new file `outPath`, which must not exist, and hands it, written, to
// `onCopied`. `reader` walks the file, `lengths` reads the live frames' stored body
// lengths. Throws SegmentCopyFailure: SourceUnreadable when the source cannot be read,
// CopyUnwritable when the copy cannot be written (the half file stays for the caller to
// remove with its staging directory), Interrupted when a stop was requested. What the
// handlers throw passes through.
SegmentCopyTotals copySegment(FileHandle& source, const std::string& path, std::int32_t segment,
                              const std::string& outPath, bool dropRemoved, SegmentReader& reader,
                              SegmentReader& lengths, const CopyHandler& onCopied, const RegionHandler& onRegion);

}  // namespace tavorne
