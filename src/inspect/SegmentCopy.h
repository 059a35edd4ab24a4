// Writing the recovered copy of one segment file: every frame that recoverSegment
// (storage/SegmentRecovery.h) hands over is copied byte for byte, in file order, into a
// new file; damaged regions are left out, and so are removed frames when asked. A live
// frame that hosts could index but not read back whole (ReadBack.h: a body length below
// -1, one past the end of its frame or of the file) is left out as a damaged region
// named after that finding, so that the copy reads back everywhere. The new file is
// written into recover's staging directory (RecoverOutput.h) and handed to a SyncBatch
// to reach the disk; the copy as a whole is put in place once every file is there.
//
// What is kept and what is left out is handed to a callback as regions: a run of
// adjacent frames of the same kind (seen by hosts, hidden behind damage, removed and
// dropped) is one region; every damaged region is one of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "storage/SegmentReader.h"
#include "SyncBatch.h"

namespace tavorne::cli {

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

// Copies the recoverable frames of the open segment file `source` (labelled `path` and
// `segment`) into a new file `outPath`, which must not exist, and hands it to `batch`.
// `reader` walks the file, `lengths` reads the live frames' stored body lengths. Throws
// CommandFailure: kExitQueueUnreadable when the source cannot be read, kExitInternal
// when the copy cannot be written (the half file stays for the caller to remove with
// its staging directory), kExitInterrupted when a stop was requested
// (support/StopSignal.h).
SegmentCopyTotals copySegment(FileHandle& source, const std::string& path, std::int32_t segment,
                              const std::string& outPath, bool dropRemoved, SegmentReader& reader,
                              SegmentReader& lengths, SyncBatch& batch, const RegionHandler& onRegion);

}  // namespace tavorne::cli
