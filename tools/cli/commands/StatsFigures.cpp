/*
 * Adds the per-segment summaries of a survey up to the figures of a whole queue, and writes those
 * figures as JSON lines. statsOf works purely on the summaries and opens no file. statsJsonLines
 * takes its result together with the same segments, because the totals come from the one and the
 * per-file records from the other; the damage count is passed separately, as the figures do not
 * carry it.
 */
#include "StatsFigures.h"

#include <algorithm>

#include "JsonRecord.h"

namespace tavorne::cli {

// An empty list gives zero counts, empty maps and no times. The order of the segments does not
// affect the result.
StatsFigures statsOf(const std::vector<SegmentSummary>& segments) {
    StatsFigures f;
    for (const SegmentSummary& s : segments) {
        f.hidden.frames += s.hidden.frames;
        f.hidden.messages += s.hidden.messages;
        f.hidden.bytes += s.hidden.bytes;
        f.messages += s.liveFrames;
        f.removed += s.removedFrames;
        // The size counts only for an opened file, which is also when it is shown per segment, so
        // the total equals the sum of the sizes listed.
        if (s.opened) f.bytes += s.size;
        f.liveBytes += s.liveBytes;
        f.removedBytes += s.removedBytes;
        // A segment without times leaves the result alone. With oldest times 500, none and 300 the
        // value goes 500, 500, 300; starting from 0 instead of an empty optional would make 0 the
        // minimum.
        if (s.oldest) f.oldest = f.oldest ? std::min(*f.oldest, *s.oldest) : *s.oldest;
        if (s.newest) f.newest = f.newest ? std::max(*f.newest, *s.newest) : *s.newest;
        // A priority seen for the first time starts at 0 through operator[], so one found in
        // several segments is summed: 3 and 4 messages of priority 5 give 7.
        for (const auto& [priority, n] : s.perPriority) f.perPriority[priority] += n;
        for (const auto& [priority, n] : s.bytesPerPriority) f.bytesPerPriority[priority] += n;
    }
    return f;
}

std::string statsJsonLines(const StatsFigures& f, const std::vector<SegmentSummary>& segments,
                           std::int64_t damages, TimeFormatter& times) {
    // Time and timestamp are derived from the same optional, so in the record the two are either
    // both present or both absent.
    const auto timeText = [&](const std::optional<std::int32_t>& t) -> std::optional<std::string> {
        if (!t) return std::nullopt;
        return times.format(*t);
    };
    const auto widen = [](const std::optional<std::int32_t>& t) {
        return t ? std::optional<std::int64_t>(*t) : std::nullopt;
    };
    std::string lines = JsonRecord("stats")
                            .add("messages", f.messages)
                            .add("removed", f.removed)
                            .add("segments", static_cast<std::int64_t>(segments.size()))
                            .add("bytes", f.bytes)
                            .add("live_bytes", f.liveBytes)
                            .add("removed_bytes", f.removedBytes)
                            .add("oldest_time", timeText(f.oldest))
                            .add("oldest_timestamp", widen(f.oldest))
                            .add("newest_time", timeText(f.newest))
                            .add("newest_timestamp", widen(f.newest))
                            .add("damages", damages)
                            .add("hidden_frames", f.hidden.frames)
                            .add("hidden_messages", f.hidden.messages)
                            .add("hidden_bytes", f.hidden.bytes)
                            .line();
    // Backwards through a map in ascending order, to put the highest priority first.
    for (auto it = f.perPriority.rbegin(); it != f.perPriority.rend(); ++it) {
        lines += JsonRecord("priority").add("priority", std::int64_t{it->first}).add("messages", it->second).line();
    }
    for (const SegmentSummary& s : segments) {
        lines += JsonRecord("segment_stats")
                     .add("segment", std::int64_t{s.segment.number})
                     .add("name", s.segment.name)
                     .add("messages", s.liveFrames)
                     .add("removed", s.removedFrames)
                     .add("bytes", s.opened ? std::optional<std::int64_t>(s.size) : std::nullopt)
                     .add("damages", static_cast<std::int64_t>(s.damages.size()))
                     .add("hidden_frames", s.hidden.frames)
                     .add("hidden_messages", s.hidden.messages)
                     .add("hidden_bytes", s.hidden.bytes)
                     .line();
    }
    return lines;
}

}  // namespace tavorne::cli
