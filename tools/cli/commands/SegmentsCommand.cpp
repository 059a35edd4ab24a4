// tavorne segments DIR: one row per segment file.
#include <cinttypes>

#include "Commands.h"
#include "ExitCode.h"
#include "HumanSize.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "inspect/SegmentSurvey.h"
#include "TimeText.h"
#include "ToolReporter.h"
#include "WriteAccess.h"

namespace tavorne::cli {

namespace {

// Joins all damages of a segment as kind@offset, with commas and no blanks between them: two
// damages at 96 and 4096 read "KIND@96,KIND@4096", with each one's own kind name. "-" stands for
// none, so the column is never empty.
std::string damageColumn(const SegmentSummary& s) {
    if (s.damages.empty()) return "-";
    std::string text;
    for (const DamageRecord& d : s.damages) {
        if (!text.empty()) text += ',';
        text += std::string(damageKindName(d.kind)) + "@" + std::to_string(d.offset);
    }
    return text;
}

// An empty value stays empty instead of becoming 0, which would read as a real timestamp.
std::optional<std::int64_t> widen(const std::optional<std::int32_t>& v) {
    return v ? std::optional<std::int64_t>(*v) : std::nullopt;
}

}  // namespace

int runSegments(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const std::string& directory = args.positional()[0];
    requireQueueDirectory(directory);
    // Damage is shown in each segment's row, not as lines of its own.
    ToolReporter reporter(console, ToolReporter::Show::Silent, console.err);
    // The whole queue is surveyed before the first row is printed, so a failure in the survey
    // leaves no half table behind.
    const std::vector<SegmentSummary> segments = surveyQueue(directory, reporter);
    noteUnwritable(directory, args, console);
    TimeFormatter times(timeStyleOf(args));
    // Keeps "no time" apart from a time that was formatted: the empty result is passed on to the
    // JSON record, and the table shows "-" for it.
    const auto timeText = [&](const std::optional<std::int32_t>& t) -> std::optional<std::string> {
        if (!t) return std::nullopt;
        return times.format(*t);
    };
    if (!json) {
        std::fprintf(console.out, "%-10s  %-14s  %12s  %8s  %8s  %-14s  %-14s  %8s  %s\n", "SEGMENT", "NAME", "SIZE",
                     "LIVE", "REMOVED", "FIRST-TIME", "LAST-TIME", "HIDDEN", "DAMAGE");
    }
    for (const SegmentSummary& s : segments) {
        if (json) {
            JsonRecord r("segment");
            r.add("segment", std::int64_t{s.segment.number}).add("name", s.segment.name);
            r.add("file", s.segment.path).addBool("opened", s.opened);
            // A file that was not opened has no known size. Leaving the value out, or "-" in the
            // table, keeps it apart from an empty file of size 0.
            r.add("size", s.opened ? std::optional<std::int64_t>(s.size) : std::nullopt);
            r.add("live", s.liveFrames).add("removed", s.removedFrames);
            r.add("first_time", timeText(s.firstTime)).add("first_timestamp", widen(s.firstTime));
            r.add("last_time", timeText(s.lastTime)).add("last_timestamp", widen(s.lastTime));
            // The record details just the first damage and gives the number of all in "damages";
            // the table's last column lists every one. The test also guards front(), which must
            // not be called on an empty list.
            if (s.damages.empty()) {
                r.addNull("damage").addNull("damage_offset");
            } else {
                r.add("damage", damageKindName(s.damages.front().kind)).add("damage_offset", s.damages.front().offset);
            }
            r.add("damages", static_cast<std::int64_t>(s.damages.size()));
            r.add("hidden_frames", s.hidden.frames).add("hidden_messages", s.hidden.messages);
            r.add("hidden_bytes", s.hidden.bytes);
            r.writeTo(console.out);
        } else {
            // --human changes the table only; JSON sizes stay plain byte counts.
            const std::string size = s.opened ? sizeText(s.size, args.has("human")) : "-";
            const std::string firstTime = timeText(s.firstTime).value_or("-");
            const std::string lastTime = timeText(s.lastTime).value_or("-");
            // HIDDEN counts messages; hidden frames and bytes are in the JSON record alone. The
            // string damageColumn() returns is a temporary that lives until the call ends, long
            // enough for its c_str().
            std::fprintf(console.out,
                         "%-10" PRId32 "  %-14s  %12s  %8" PRId64 "  %8" PRId64 "  %-14s  %-14s  %8" PRId64 "  %s\n",
                         s.segment.number, s.segment.name.c_str(), size.c_str(), s.liveFrames, s.removedFrames,
                         firstTime.c_str(), lastTime.c_str(), s.hidden.messages, damageColumn(s).c_str());
        }
    }
    // Damage is part of the listing here and does not change the exit status.
    return kExitOk;
}

}  // namespace tavorne::cli
