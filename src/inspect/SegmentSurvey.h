// Walking the segment files of a queue the way the start-up scan does (the same
// listing, order, names and walk rules, through the storage's own segment walker), but
// keeping what the scan throws away: sizes, removed frames, times, per-priority counts,
// and every damage with its file and offset. Used by segments, check and stats.
//
// Besides the walk's damage kinds, the survey reports its own:
//  - "unopenable-segment": a listed segment whose file cannot be opened (the scan skips
//    it without a word), or "segment-is-directory" when a directory stands in its place;
//  - for each live frame, whether its message reads back as hosts read it (storage/FrameVerdict.h):
//    "frame-too-short", "body-length-negative", "body-beyond-end",
//    "body-overruns-frame", or "unreadable-frame" when its header is cut short.
// Behind the damage that ends a file's walk, the survey looks on with the storage's
// resynchroniser (inspect/SegmentRecovery.h) and counts what hosts do not see there;
// every damage record carries those counts (zero for a damage the walk goes on after).
// Only reads files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inspect/SurveyReporter.h"
#include "storage/SegmentDirectory.h"
#include "storage/SegmentReader.h"
#include "storage/SegmentWalker.h"

namespace tavorne {

struct SegmentSummary {
    ListedSegment segment;
    bool opened = false;
    std::int64_t size = -1;
    std::int64_t liveFrames = 0;
    std::int64_t removedFrames = 0;
    std::int64_t liveBytes = 0;     // 9 + length of each live frame, as far as the file holds it
    std::int64_t removedBytes = 0;  // the same for removed frames
    std::optional<std::int32_t> firstTime, lastTime;  // first and last live frame in file order
    std::optional<std::int32_t> oldest, newest;       // smallest and largest live timestamp
    std::map<std::int32_t, std::int64_t> perPriority;  // live frames per priority
    std::map<std::int32_t, std::int64_t> bytesPerPriority;  // their bytes, as liveBytes counts them
    HiddenCounts hidden;  // behind the damage that ends the walk, if any
    std::vector<DamageRecord> damages;                  // in file order
};

// Walks one listed segment with `reader`, reading the frames' stored body lengths with
// `lengths` (a second block reader, so that the walk's blocks stay as they are), and
// reporting damage to `reporter` as it is found.
SegmentSummary surveySegment(const ListedSegment& segment, SegmentReader& reader, SegmentReader& lengths,
                             SurveyReporter& reporter, WalkTotals& totals);

// The damage kind of a listed segment whose file does not open: "segment-is-directory"
// when a directory stands at `path`, else "unopenable-segment". The kind check reports
// and recover leaves such a file out under.
DamageKind unopenableSegmentKind(const std::string& path);

// Lists and walks every segment of `directory` (which must exist), then finishes the
// reporter's progress line.
std::vector<SegmentSummary> surveyQueue(const std::string& directory, SurveyReporter& reporter);

}  // namespace tavorne
