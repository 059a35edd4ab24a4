// tavorne stats DIR: messages per priority and per segment, bytes, removed frames,
// oldest and newest time, and what damage hides.
#include <cinttypes>
#include <map>

#include "Commands.h"
#include "ExitCode.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "StrictCheck.h"
#include "SegmentSurvey.h"
#include "TimeText.h"
#include "UsageError.h"
#include "WriteAccess.h"

namespace tavorne::cli {

// Surveys the queue once, sums the per-segment summaries, then prints totals, priorities and
// segments in that order, either as JSON records or as text tables. Damage found by the survey is
// counted in the output and does not change the exit code.
int runStats(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const std::string& directory = args.positional()[0];
    if (args.has("strict")) requireUndamaged(directory, args, console);
    requireQueueDirectory(directory);
    ToolReporter reporter(console, ToolReporter::showFor(args), console.err);
    const std::vector<SegmentSummary> segments = surveyQueue(directory, reporter);
    noteUnwritable(directory, args, console);
    // Counts the records of all segments together, including the read-back findings the survey
    // adds; the segment rows show their own share.
    const auto damages = static_cast<std::int64_t>(reporter.damages().size());

    std::int64_t messages = 0, removed = 0, bytes = 0, liveBytes = 0, removedBytes = 0;
    // Both stay empty when no live frame was seen, which keeps "no messages" apart from a
    // timestamp of 0.
    std::optional<std::int32_t> oldest, newest;
    // An ordered map, because both outputs walk it backwards to list the highest priority first.
    std::map<std::int32_t, std::int64_t> perPriority;
    HiddenCounts hidden;
    for (const SegmentSummary& s : segments) {
        hidden.frames += s.hidden.frames;
        hidden.messages += s.hidden.messages;
        hidden.bytes += s.hidden.bytes;
        messages += s.liveFrames;
        removed += s.removedFrames;
        // A segment that could not be opened has no known size and adds nothing to the total.
        if (s.opened) bytes += s.size;
        liveBytes += s.liveBytes;
        removedBytes += s.removedBytes;
        // Segments without live frames are skipped: oldest values of 50, none and 20 give 20. The
        // newest time is merged the same way with max.
        if (s.oldest) oldest = oldest ? std::min(*oldest, *s.oldest) : *s.oldest;
        if (s.newest) newest = newest ? std::max(*newest, *s.newest) : *s.newest;
        // Counts for one priority add up over segments: {5: 2, 0: 1} and {5: 3} become {5: 5, 0:
        // 1}. A priority without live messages gets no row.
        for (const auto& [priority, n] : s.perPriority) perPriority[priority] += n;
    }
    TimeFormatter times(timeStyleOf(args));
    const auto timeText = [&](const std::optional<std::int32_t>& t) -> std::optional<std::string> {
        if (!t) return std::nullopt;
        return times.format(*t);
    };
    // Widens the 32-bit time to the 64-bit type of the other JSON numbers while keeping an empty
    // value empty, which a plain cast could not do.
    const auto widen = [](const std::optional<std::int32_t>& t) {
        return t ? std::optional<std::int64_t>(*t) : std::nullopt;
    };

    std::FILE* out = console.out;
    if (json) {
        // One "stats" record comes first, then one record per priority, then one per segment; the
        // name given to each JsonRecord tells them apart.
        JsonRecord("stats")
            .add("messages", messages)
            .add("removed", removed)
            .add("segments", static_cast<std::int64_t>(segments.size()))
            .add("bytes", bytes)
            .add("live_bytes", liveBytes)
            .add("removed_bytes", removedBytes)
            .add("oldest_time", timeText(oldest))
            .add("oldest_timestamp", widen(oldest))
            .add("newest_time", timeText(newest))
            .add("newest_timestamp", widen(newest))
            .add("damages", damages)
            .add("hidden_frames", hidden.frames)
            .add("hidden_messages", hidden.messages)
            .add("hidden_bytes", hidden.bytes)
            .writeTo(out);
        // Highest priority first, as the queue serves them.
        for (auto it = perPriority.rbegin(); it != perPriority.rend(); ++it) {
            JsonRecord("priority").add("priority", std::int64_t{it->first}).add("messages", it->second).writeTo(out);
        }
        for (const SegmentSummary& s : segments) {
            JsonRecord("segment_stats")
                .add("segment", std::int64_t{s.segment.number})
                .add("name", s.segment.name)
                .add("messages", s.liveFrames)
                .add("removed", s.removedFrames)
                .add("bytes", s.opened ? std::optional<std::int64_t>(s.size) : std::nullopt)
                .add("damages", static_cast<std::int64_t>(s.damages.size()))
                .add("hidden_frames", s.hidden.frames)
                .add("hidden_messages", s.hidden.messages)
                .add("hidden_bytes", s.hidden.bytes)
                .writeTo(out);
        }
        // The JSON branch ends here; everything below writes the text form to the same stream.
        return kExitOk;
    }
    // Prints the formatted time with the raw timestamp beside it, or a dash when there is none.
    // The fixed name width lines these rows up with the totals around them.
    const auto timeLine = [&](const char* name, const std::optional<std::int32_t>& t) {
        if (t) {
            std::fprintf(out, "%-15s %s (%" PRId32 ")\n", name, timeText(t).value_or("").c_str(), *t);
        } else {
            std::fprintf(out, "%-15s -\n", name);
        }
    };
    std::fprintf(out, "%-15s %" PRId64 "\n", "messages", messages);
    std::fprintf(out, "%-15s %" PRId64 "\n", "removed frames", removed);
    std::fprintf(out, "%-15s %zu\n", "segment files", segments.size());
    std::fprintf(out, "%-15s %" PRId64 " (live frames %" PRId64 ", removed frames %" PRId64 ")\n", "bytes", bytes,
                 liveBytes, removedBytes);
    timeLine("oldest", oldest);
    timeLine("newest", newest);
    std::fprintf(out, "%-15s %" PRId64 "\n", "damage", damages);
    std::fprintf(out, "%-15s %" PRId64 " messages in %" PRId64 " frames, %" PRId64 " bytes, behind damage\n",
                 "hidden", hidden.messages, hidden.frames, hidden.bytes);
    std::fprintf(out, "\n%8s  %8s\n", "PRIORITY", "MESSAGES");
    for (auto it = perPriority.rbegin(); it != perPriority.rend(); ++it) {
        std::fprintf(out, "%8" PRId32 "  %8" PRId64 "\n", it->first, it->second);
    }
    std::fprintf(out, "\n%-10s  %-14s  %8s  %8s  %12s  %7s  %7s\n", "SEGMENT", "NAME", "MESSAGES", "REMOVED",
                 "BYTES", "DAMAGE", "HIDDEN");
    for (const SegmentSummary& s : segments) {
        // A dash plays the part of the JSON null. The size is made into text first so that either
        // form fits the same right-aligned column.
        const std::string size = s.opened ? std::to_string(s.size) : "-";
        std::fprintf(out, "%-10" PRId32 "  %-14s  %8" PRId64 "  %8" PRId64 "  %12s  %7zu  %7" PRId64 "\n",
                     s.segment.number, s.segment.name.c_str(), s.liveFrames, s.removedFrames, size.c_str(),
                     s.damages.size(), s.hidden.messages);
    }
    // Also returned when damage was counted; a caller that needs damage to fail the command passes
    // --strict, which is handled before the survey.
    return kExitOk;
}

}  // namespace tavorne::cli
