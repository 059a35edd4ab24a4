/*
 * Lists the segment files of a queue directory and walks each one to collect counts, bytes, times
 * and damage. surveyQueue passes one reader, one reporter and one set of totals through all the
 * segments, and surveySegment fills a summary from a callback that the walk runs per frame.
 * Besides the damage the walk reports, the callback checks whether each live message can be read
 * back and adds its own findings to the same reporter. Because that reporter accumulates over
 * segments, each summary takes just the records added during its own walk.
 */
#include "SegmentSurvey.h"

#include <algorithm>

#include "QueueAccess.h"
#include "ReadBack.h"
#include "storage/SegmentFormat.h"
#include "storage/SegmentName.h"
#include "support/DirectoryListing.h"
#include "support/LittleEndian.h"
#include "support/MessageHeader.h"

namespace tavorne::cli {

namespace {

// The finding for a live frame whose message cannot be read back as hosts read it: its
// frame length, then its stored body length (read from the file) against the frame and
// the file.
std::string_view readBackOf(FileHandle& file, const WalkedFrame& frame, std::int64_t fileSize) {
    // The unsigned cast lets a negative length pass this test; such a length is left to
    // readBackProblem below.
    if (static_cast<std::uint32_t>(frame.header.length) < format::kMessageHeaderSize) return "frame-too-short";
    unsigned char bodyLength[4];
    const std::int64_t at = frame.offset + static_cast<std::int64_t>(format::kFrameHeaderSize) +
                            static_cast<std::int64_t>(MessageHeader::kBodyLength);
    if (file.readAt(at, bodyLength, sizeof bodyLength) != static_cast<std::int64_t>(sizeof bodyLength)) {
        return "unreadable-frame";
    }
    return readBackProblem(frame.header.length, le::loadI32(bodyLength), frame.offset, fileSize);
}

}  // namespace

std::vector<ListedSegment> listSegments(const std::string& directory, const QStorage& paths) {
    std::vector<std::string> names = listFiles(directory, "*.q");
    // Names without a segment number are dropped here, so the value_or(0) below does not meet an
    // empty result.
    std::erase_if(names, [](const std::string& name) { return !scannedSegmentNumber(name).has_value(); });
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return lessBySegmentNumber(a, b); });
    std::vector<ListedSegment> out;
    out.reserve(names.size());
    for (std::string& name : names) {
        // Taken before the name is moved into the record. The path is built from this number, not
        // from the listed name.
        const std::int32_t number = scannedSegmentNumber(name).value_or(0);
        out.push_back(ListedSegment{std::move(name), number, paths.segmentPath(number)});
    }
    return out;
}

SegmentSummary surveySegment(const ListedSegment& segment, SegmentReader& reader, ToolReporter& reporter,
                             WalkTotals& totals) {
    SegmentSummary s;
    s.segment = segment;
    FileHandle file = FileHandle::openExisting(segment.path, FileHandle::Access::Read);
    // Marks where this segment's records begin: with 3 records before and 5 after, the summary
    // gets those at indexes 3 and 4.
    const std::size_t damagesBefore = reporter.damages().size();
    std::int64_t fileSize = -1;
    const auto visit = [&](const WalkedFrame& frame) {
        // Bytes of this frame that the file holds.
        const std::int64_t frameEnd = frame.offset + static_cast<std::int64_t>(format::kFrameHeaderSize) +
                                      std::max<std::int64_t>(frame.header.length, 0);
        // Clips a frame that runs past the end of the file: offset 100, frame end 500 and file
        // size 450 give 350 held bytes. A negative length counts as zero, leaving the frame header
        // alone.
        const std::int64_t held = fileSize >= 0 ? std::min(frameEnd, fileSize) - frame.offset : frameEnd - frame.offset;
        if (!frame.live) {
            ++s.removedFrames;
            s.removedBytes += held;
            return;
        }
        ++s.liveFrames;
        s.liveBytes += held;
        const std::int32_t priority = le::loadI8(frame.indexedHeader + MessageHeader::kPriority);
        const std::int32_t time = le::loadI32(frame.indexedHeader + MessageHeader::kTimestamp);
        ++s.perPriority[priority];
        // First and last follow walk order, oldest and newest follow value. Times 50, 20, 30 give
        // first 50, last 30, oldest 20, newest 50. Removed frames have returned above and do not
        // count.
        if (!s.firstTime) s.firstTime = time;
        s.lastTime = time;
        s.oldest = s.oldest ? std::min(*s.oldest, time) : time;
        s.newest = s.newest ? std::max(*s.newest, time) : time;
        // Can the message be read back as hosts read it?
        const std::string_view problem = readBackOf(file, frame, fileSize);
        if (!problem.empty()) reporter.reportOwn(DamageRecord{segment.path, segment.number, frame.offset, std::string(problem)});
    };

    if (!file.isOpen()) {
        reporter.reportOwn(DamageRecord{segment.path, segment.number, 0, "unopenable-segment"});
    } else {
        // Set before the walk because visit captures it by reference and uses it for clipping and
        // for the read-back check.
        fileSize = file.size();
        const WalkResult walk = walkSegment(file, segment.path, segment.number, reader, reporter, visit, &totals);
        file.close();
        s.opened = true;
        s.size = walk.fileSize;
    }
    s.damages.assign(reporter.damages().begin() + static_cast<std::ptrdiff_t>(damagesBefore),
                     reporter.damages().end());
    return s;
}

std::vector<SegmentSummary> surveyQueue(const std::string& directory, ToolReporter& reporter) {
    const auto paths = pathsOnly(directory);
    std::vector<SegmentSummary> out;
    SegmentReader reader;
    WalkTotals totals;
    // A segment that cannot be opened still gets a summary, with opened left unset and its damage
    // recorded.
    for (const ListedSegment& segment : listSegments(directory, *paths)) {
        out.push_back(surveySegment(segment, reader, reporter, totals));
        ++totals.files;
        reporter.progress(totals.files, totals.frames);
    }
    reporter.finish();
    return out;
}

}  // namespace tavorne::cli
