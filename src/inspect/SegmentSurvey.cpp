/*
 * Condenses each segment file of a queue into a summary of counts, bytes, times and damage.
 * surveyQueue() passes one pair of readers and one running total through surveySegment() for each
 * listed file. There recoverSegment() is given the visit callback, which tallies a frame and, if
 * it is live, has readBackOf() test its stored lengths. Damage gathers in the reporter across all
 * files, and each summary copies out its own share.
 */
#include "inspect/SegmentSurvey.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <array>
#include <optional>

#include "index/MessageIndex.h"
#include "storage/FrameReader.h"
#include "storage/FrameVerdict.h"
#include "inspect/SegmentRecovery.h"
#include "support/SegmentFormat.h"
#include "support/FileHandle.h"
#include "support/LittleEndian.h"
#include "support/MessageHeader.h"
#include "support/PathEncoding.h"

namespace tavorne {

namespace {

// The finding for a live frame whose message cannot be read back as hosts read it: its
// frame length, then its stored body length (read from the file through `lengths`,
// which goes forward through the file as the frames do) against the frame and the file.
std::optional<DamageKind> readBackOf(SegmentReader& lengths, const WalkedFrame& frame, std::int64_t fileSize) {
    // A frame too short for a message header is reported as such before its stored body length is
    // looked at.
    if (!lengthHoldsMessageHeader(frame.header.length)) return DamageKind::FrameTooShort;
    constexpr std::size_t kSize = 4;
    const std::int64_t at = frame.offset + static_cast<std::int64_t>(format::kFrameHeaderSize) +
                            static_cast<std::int64_t>(format::header::kBodyLength);
    const SegmentReader::View bodyLength = lengths.fetch(at, kSize);
    // A failed read and a short one end alike, since neither gives the four bytes to decode.
    if (bodyLength.size != static_cast<std::int64_t>(kSize)) return DamageKind::UnreadableFrame;
    return readBackDamage(frame.header.length, le::loadI32(bodyLength.data), frame.offset, fileSize);
}

}  // namespace

SegmentSummary surveySegment(const ListedSegment& segment, SegmentReader& reader, SegmentReader& lengths,
                             SurveyReporter& reporter, WalkTotals& totals) {
    SegmentSummary s;
    s.segment = segment;
    FileHandle file = FileHandle::openExisting(segment.path, FileHandle::Access::Read);
    // The reporter also holds the damage of earlier segments; this marks where this file's records
    // begin.
    const std::size_t damagesBefore = reporter.damages().size();
    // visit captures this by reference, so it must be set before recoverSegment() runs.
    std::int64_t fileSize = -1;
    // Live frames per priority, counted here and handed to the summary's map at the end.
    std::array<std::int64_t, MessageIndex::kPriorityCount> perPriority{};
    std::array<std::int64_t, MessageIndex::kPriorityCount> bytesPerPriority{};
    const auto visit = [&](const WalkedFrame& frame) {
        // Bytes of this frame that the file holds.
        const std::int64_t frameEnd = frame.offset + static_cast<std::int64_t>(format::kFrameHeaderSize) +
                                      std::max<std::int64_t>(frame.header.length, 0);
        // Only bytes present in the file count. A frame at 1000 with length 700 ends at 1709; in a
        // file of 1500 bytes it holds 500. A negative length counts as the frame header alone, and
        // with an unknown file size the claimed end is used.
        const std::int64_t held = fileSize >= 0 ? std::min(frameEnd, fileSize) - frame.offset : frameEnd - frame.offset;
        if (!frame.live) {
            ++s.removedFrames;
            s.removedBytes += held;
            return;
        }
        ++s.liveFrames;
        s.liveBytes += held;
        const std::int32_t priority = le::loadI8(frame.indexedHeader + format::header::kPriority);
        const std::int32_t time = le::loadI32(frame.indexedHeader + format::header::kTimestamp);
        // Subtracting kMinPriority turns a priority into an index from zero; the loop after the
        // walk adds it back.
        ++perPriority[static_cast<std::size_t>(priority - MessageIndex::kMinPriority)];
        bytesPerPriority[static_cast<std::size_t>(priority - MessageIndex::kMinPriority)] += held;
        // Live times 50, 20, 80, 60 in file order give first 50, last 60, oldest 20 and newest 80.
        if (!s.firstTime) s.firstTime = time;
        s.lastTime = time;
        s.oldest = s.oldest ? std::min(*s.oldest, time) : time;
        s.newest = s.newest ? std::max(*s.newest, time) : time;
        // Can the message be read back as hosts read it?
        if (const std::optional<DamageKind> problem = readBackOf(lengths, frame, fileSize)) {
            reporter.reportOwn(DamageRecord{segment.path, segment.number, frame.offset, *problem});
        }
    };

    if (!file.isOpen()) {
        // With no frame to point at, the record carries offset 0, and the summary keeps opened
        // false and size -1.
        reporter.reportOwn(DamageRecord{segment.path, segment.number, 0, unopenableSegmentKind(segment.path)});
    } else {
        fileSize = file.size();
        // Needed before the walk, because visit fetches body lengths through this reader.
        const ReaderAttachment lengthsOfThisFile(lengths, file);
        const SegmentRecovery recovery =
            recoverSegment(file, segment.path, segment.number, reader, reporter, visit, nullptr, &totals);
        file.close();
        s.opened = true;
        s.size = recovery.walk.fileSize;
        s.hidden = HiddenCounts{recovery.hidden.frames, recovery.hidden.liveFrames, recovery.hidden.liveBytes};
    }
    for (std::size_t i = 0; i < perPriority.size(); ++i) {
        // A priority without live frames gets no entry in either map.
        if (perPriority[i] == 0) continue;
        s.perPriority[static_cast<std::int32_t>(i) + MessageIndex::kMinPriority] = perPriority[i];
        s.bytesPerPriority[static_cast<std::int32_t>(i) + MessageIndex::kMinPriority] = bytesPerPriority[i];
    }
    // If the reporter held 3 records before and holds 5 now, those at 3 and 4 are copied. Being
    // copies, they can take hidden counts below without changing the reporter's own.
    s.damages.assign(reporter.damages().begin() + static_cast<std::ptrdiff_t>(damagesBefore),
                     reporter.damages().end());
    // The damage that ended the walk is the file's last; only it hides anything.
    for (DamageRecord& d : s.damages) d.hidden = HiddenCounts{};
    if (s.hidden.frames > 0 && !s.damages.empty()) s.damages.back().hidden = s.hidden;
    return s;
}

DamageKind unopenableSegmentKind(const std::string& path) {
    std::error_code ec;
    // The error_code form returns false on failure instead of throwing, so a path that cannot be
    // examined is called unopenable.
    const bool directory = std::filesystem::is_directory(filesystemPath(path), ec);
    return directory ? DamageKind::SegmentIsDirectory : DamageKind::UnopenableSegment;
}

std::vector<SegmentSummary> surveyQueue(const std::string& directory, SurveyReporter& reporter) {
    std::vector<SegmentSummary> out;
    SegmentReader reader;
    SegmentReader lengths;
    WalkTotals totals;
    for (const ListedSegment& segment : SegmentDirectory(directory).list()) {
        out.push_back(surveySegment(segment, reader, lengths, reporter, totals));
        // Counted after the survey, so progress includes the segment just done, even one that did
        // not open.
        ++totals.files;
        reporter.progress(totals.files, totals.frames);
    }
    reporter.finish();
    return out;
}

}  // namespace tavorne
