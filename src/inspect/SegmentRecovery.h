// What one segment file holds when damage is looked past: the walk of the start-up
// scan (SegmentWalker.h), and behind the damage that ends it, the frames the
// resynchroniser finds (SegmentResynchroniser.h). Only the command-line tool uses this;
// what hosts see is the walk alone.
//
// Every byte of the file ends up in exactly one piece, in file order:
//  - a frame the walk reached ("seen"): copied as it is, [F, F + 9 + length). Every
//    frame the walk passes on from is one, except a live frame whose length is below
//    560 (hosts index it but cannot peek at it) and a removed frame whose length is
//    negative (its frame header runs into the next frame): those are damaged,
//    "frame-too-short";
//  - a frame behind the damage that ended the walk ("hidden"), accepted by the chain
//    rule;
//  - a damaged region: bytes that hold no such frame. The first region behind the
//    walk's damage starts at the frame where the walk stopped and is named after the
//    walk's damage kind (damageKindName); later ones are named after the chain rule's
//    fault at their start (chainFaultName). A frame the walk indexed but could not pass
//    (its length reaches past the end of the file, or back) lies in that first region.
#pragma once

#include <cstdint>
#include <string>

#include "storage/DamageReporter.h"
#include "storage/SegmentReader.h"
#include "inspect/SegmentResynchroniser.h"
#include "storage/SegmentWalker.h"
#include "support/FileHandle.h"

namespace tavorne {

class RecoverySink {
public:
    virtual ~RecoverySink() = default;
    // A whole frame at [offset, offset + bytes); `hidden` when it lies behind the walk's
    // damage, so that hosts never see it.
    virtual void frame(std::int64_t offset, std::int64_t bytes, bool live, bool hidden) = 0;
    // [offset, offset + bytes) holds no frame that can be taken; `why` names the damage.
    virtual void damaged(std::int64_t offset, std::int64_t bytes, const char* why) = 0;
};

struct SegmentRecovery {
    WalkResult walk;
    // What was found behind the walk's damage; all zero when the walk reached the end.
    ResyncTotals hidden;
};

// Walks the open `file` as walkSegment does (the same visitor calls, damage reports
// and totals), then resynchronises from where a damage stopped the walk. `sink` may be
// null when only the counts are wanted. Exceptions thrown by the visitor, the reporter
// or the sink propagate (the reader is detached first).
SegmentRecovery recoverSegment(FileHandle& file, const std::string& path, std::int32_t segment,
                               SegmentReader& reader, DamageReporter& reporter, FrameVisitor visitor,
                               RecoverySink* sink, WalkTotals* totals = nullptr);

}  // namespace tavorne
