// tavorne stats DIR: messages per priority and per segment, bytes, removed frames,
// oldest and newest time, and what damage hides.
#include <chrono>
#include <cinttypes>
#include <map>

#include "Commands.h"
#include "ExitCode.h"
#include "HumanSize.h"
#include "JsonRecord.h"
#include "OpenMetrics.h"
#include "QueueAccess.h"
#include "StatsFigures.h"
#include "StrictCheck.h"
#include "inspect/SegmentSurvey.h"
#include "TimeText.h"
#include "ToolReporter.h"
#include "UsageError.h"
#include "WriteAccess.h"

namespace tavorne::cli {

namespace {

// The output form, chosen once by statsFormatOf; runStats branches on it only after the survey, so
// all three forms show the same figures.
enum class StatsFormat { Text, Json, OpenMetrics };

// --format text|json|openmetrics, and --json (the same as --format json).
StatsFormat statsFormatOf(const Arguments& args) {
    // An explicit --format is looked at first; --json alone counts only when it is missing.
    const auto format = args.value("format");
    if (!format) return args.has("json") ? StatsFormat::Json : StatsFormat::Text;
    StatsFormat chosen = StatsFormat::Text;
    if (*format == "json") {
        chosen = StatsFormat::Json;
    } else if (*format == "openmetrics") {
        chosen = StatsFormat::OpenMetrics;
    } else if (*format != "text") {
        // The text is checked before the clash with --json, so an unknown format is named as such
        // even when --json is given too.
        throw UsageError("--format must be text, json or openmetrics, not '" + *format + "'");
    }
    // --json beside --format json is accepted as a repetition; beside text or openmetrics it is a
    // usage error, so an explicit "text" is not silently overridden.
    if (args.has("json") && chosen != StatsFormat::Json) throw UsageError("--json and --format " + *format + " do not go together");
    return chosen;
}

// The system clock, not a steady one, because the value is handed to the metrics writer beside
// message timestamps and has to be a time of day, in whole seconds.
std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Surveys the queue once, adds the segments up with statsOf and writes the figures in one of three
// forms. Expects the arguments to hold the directory as the first positional one. Damage found by
// the survey is counted and shown but leaves the exit status at kExitOk; only --strict turns it
// into a failure.
int runStats(const Arguments& args, Console& console) {
    // Comes first so that a usage error is raised before the directory is touched.
    const StatsFormat format = statsFormatOf(args);
    const bool json = format == StatsFormat::Json;
    const bool human = args.has("human");
    const std::string& directory = args.positional()[0];
    // Runs a survey of its own with its own reporter and throws on damage, before anything is
    // written to standard output. The survey below starts with a fresh reporter, so its findings
    // are not counted twice.
    if (args.has("strict")) requireUndamaged(directory, args, console);
    requireQueueDirectory(directory);
    ToolReporter reporter(console, ToolReporter::showFor(args), console.err);
    const std::vector<SegmentSummary> segments = surveyQueue(directory, reporter);
    noteUnwritable(directory, args, console);
    // Read after surveyQueue, which fills the reporter; earlier the count would miss its findings.
    const auto damages = static_cast<std::int64_t>(reporter.damages().size());

    // The names below that are references point into this object, so it has to live until the
    // output is written.
    const StatsFigures figures = statsOf(segments);
    const std::int64_t messages = figures.messages, removed = figures.removed, bytes = figures.bytes;
    const std::int64_t liveBytes = figures.liveBytes, removedBytes = figures.removedBytes;
    const std::optional<std::int32_t>& oldest = figures.oldest;
    const std::optional<std::int32_t>& newest = figures.newest;
    const std::map<std::int32_t, std::int64_t>& perPriority = figures.perPriority;
    const HiddenCounts& hidden = figures.hidden;
    const std::map<std::int32_t, std::int64_t>& bytesPerPriority = figures.bytesPerPriority;
    TimeFormatter times(timeStyleOf(args));
    const auto timeText = [&](const std::optional<std::int32_t>& t) -> std::optional<std::string> {
        if (!t) return std::nullopt;
        return times.format(*t);
    };

    // The metrics figures hold 64-bit values. An empty optional stays empty, so a queue without
    // times is not mistaken for one with timestamp 0.
    const auto widen = [](const std::optional<std::int32_t>& t) {
        return t ? std::optional<std::int64_t>(*t) : std::nullopt;
    };

    std::FILE* out = console.out;
    if (format == StatsFormat::OpenMetrics) {
        QueueFigures f;
        f.messages = messages;
        f.removedFrames = removed;
        f.segmentFiles = static_cast<std::int64_t>(segments.size());
        f.bytes = bytes;
        f.liveBytes = liveBytes;
        f.removedBytes = removedBytes;
        f.damages = damages;
        f.hiddenMessages = hidden.messages;
        f.hiddenFrames = hidden.frames;
        f.hiddenBytes = hidden.bytes;
        f.oldest = widen(oldest);
        f.newest = widen(newest);
        f.priorityMessages = perPriority;
        f.priorityBytes = bytesPerPriority;
        for (const SegmentSummary& s : segments) {
            // The size is left empty for a segment that could not be opened, so it does not pass
            // for a file of 0 bytes.
            f.segments.push_back(SegmentFigures{s.segment.name, s.liveFrames,
                                                s.opened ? std::optional<std::int64_t>(s.size) : std::nullopt,
                                                s.removedFrames, static_cast<std::int64_t>(s.damages.size()),
                                                s.hidden.messages});
        }
        writeOpenMetrics(out, directory, f, secondsNow());
        return kExitOk;
    }
    if (json) {
        // The records are built in full before the first byte is written, so an exception while
        // building them leaves no partial output.
        const std::string lines = statsJsonLines(figures, segments, damages, times);
        std::fwrite(lines.data(), 1, lines.size(), out);
        return kExitOk;
    }
    // Prints the formatted time with the raw timestamp in parentheses, or "-" when there is none.
    // The value_or fallback only satisfies the type, since t is known to be set there.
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
    std::fprintf(out, "%-15s %s (live frames %s, removed frames %s)\n", "bytes", sizeText(bytes, human).c_str(),
                 sizeText(liveBytes, human).c_str(), sizeText(removedBytes, human).c_str());
    timeLine("oldest", oldest);
    timeLine("newest", newest);
    std::fprintf(out, "%-15s %" PRId64 "\n", "damage", damages);
    // The strings behind the c_str() pointers are temporaries that live until the end of this
    // statement, which is long enough for fprintf; storing the pointers in variables first would
    // leave them dangling.
    std::fprintf(out, "%-15s %" PRId64 " messages in %" PRId64 " frames, %s, behind damage\n", "hidden",
                 hidden.messages, hidden.frames,
                 human ? humanBytes(hidden.bytes).c_str() : (std::to_string(hidden.bytes) + " bytes").c_str());
    std::fprintf(out, "\n%8s  %8s\n", "PRIORITY", "MESSAGES");
    // The map is ordered by ascending priority, so walking it backwards lists the highest first:
    // priorities 1, 5 and 9 print as 9, 5, 1.
    for (auto it = perPriority.rbegin(); it != perPriority.rend(); ++it) {
        std::fprintf(out, "%8" PRId32 "  %8" PRId64 "\n", it->first, it->second);
    }
    std::fprintf(out, "\n%-10s  %-14s  %8s  %8s  %12s  %7s  %7s\n", "SEGMENT", "NAME", "MESSAGES", "REMOVED",
                 "BYTES", "DAMAGE", "HIDDEN");
    for (const SegmentSummary& s : segments) {
        // "-" marks a segment that could not be opened, as against a size of 0. Its row is still
        // printed, with its damage count.
        const std::string size = s.opened ? sizeText(s.size, human) : "-";
        std::fprintf(out, "%-10" PRId32 "  %-14s  %8" PRId64 "  %8" PRId64 "  %12s  %7zu  %7" PRId64 "\n",
                     s.segment.number, s.segment.name.c_str(), s.liveFrames, s.removedFrames, size.c_str(),
                     s.damages.size(), s.hidden.messages);
    }
    return kExitOk;
}

}  // namespace tavorne::cli
