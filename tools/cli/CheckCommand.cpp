// tavorne check DIR: walks every segment file and reports each damage.
#include <cinttypes>
#include <set>

#include "Commands.h"
#include "HumanSize.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "SegmentSurvey.h"
#include "ExitCode.h"
#include "WriteAccess.h"

namespace tavorne::cli {

// Surveys the whole queue first, then prints the damage records, the files that cannot be written
// and a summary. Only the damage count decides the exit status; files without write permission are
// reported but leave it at kExitOk.
int runCheck(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const bool quiet = args.has("quiet");  // --quiet is an option of every command
    const std::string& directory = args.positional()[0];
    requireQueueDirectory(directory);
    // Damage is this command's output: it goes to standard output, each record with what
    // it hides, once the file's walk and the look behind its damage are done.
    ToolReporter collector(console, quiet ? ToolReporter::Show::Silent : ToolReporter::Show::Collect, console.out);
    const std::vector<SegmentSummary> segments = surveyQueue(directory, collector);
    ToolReporter printer(console, json ? ToolReporter::Show::Json : ToolReporter::Show::Text, console.out);
    const bool human = args.has("human");
    printer.setHumanSizes(human);

    std::int64_t frames = 0;
    HiddenCounts hidden;
    // A set, because one file can hold several damages: three damages in two files are reported as
    // 3 and 2.
    std::set<std::string> damagedFiles;
    for (const SegmentSummary& s : segments) {
        // Removed frames count too, so the total is of the frames found in the files, not of the
        // messages still in the queue.
        frames += s.liveFrames + s.removedFrames;
        hidden.frames += s.hidden.frames;
        hidden.messages += s.hidden.messages;
        hidden.bytes += s.hidden.bytes;
        for (const DamageRecord& d : s.damages) {
            damagedFiles.insert(d.path);
            if (!quiet) printer.print(d);
        }
    }
    // The summary and the exit status rest on the collector's list, not on what was printed. The
    // collector must therefore record damage in its Silent mode as well, or --quiet would always
    // end with kExitOk.
    const auto damages = static_cast<std::int64_t>(collector.damages().size());
    const auto files = static_cast<std::int64_t>(segments.size());

    // Files this user may not write: findings of their own kind, not damage.
    std::vector<ListedSegment> listed;
    // Reuses the segments the survey found, so the write check covers the same files as the counts
    // above.
    for (const SegmentSummary& s : segments) listed.push_back(s.segment);
    const std::vector<ListedSegment> unwritable = unwritableSegments(listed);
    for (const ListedSegment& s : unwritable) {
        if (quiet) break;
        if (json) {
            // A record type of its own lets a reader of the JSON output tell these findings from
            // damage records.
            JsonRecord("access")
                .add("file", s.path)
                .add("segment", std::int64_t{s.number})
                .add("kind", "not-writable")
                .writeTo(console.out);
        } else {
            std::fprintf(console.out, "%s: not-writable (not damage: this user may read the file but not write it, "
                         "so a host running as this user gets QERR_IO (4) on every peek there)\n", s.path.c_str());
        }
    }
    const auto notWritable = static_cast<std::int64_t>(unwritable.size());
    // Stays empty when every file is writable, so the summary line ends after the frame count;
    // with two such files it ends in "; 2 not writable by this user".
    const std::string access =
        notWritable == 0 ? std::string() : "; " + std::to_string(notWritable) + " not writable by this user";
    if (quiet) {
        // Nothing is printed; the exit status tells.
    } else if (json) {
        // Comes after the damage and access records, as the last line of the JSON output. "clean"
        // looks at damage alone, so it can be true while "not_writable" is above zero.
        JsonRecord("check")
            .add("files", files)
            .add("frames", frames)
            .add("damages", damages)
            .add("damaged_files", static_cast<std::int64_t>(damagedFiles.size()))
            .addBool("clean", damages == 0)
            .add("hidden_frames", hidden.frames)
            .add("hidden_messages", hidden.messages)
            .add("hidden_bytes", hidden.bytes)
            .add("not_writable", notWritable)
            .writeTo(console.out);
    } else if (damages == 0) {
        std::fprintf(console.out, "clean: %" PRId64 " segment files, %" PRId64 " frames%s\n", files, frames,
                     access.c_str());
    } else {
        std::fprintf(console.out, "damaged: %" PRId64 " damage(s) in %zu of %" PRId64 " segment files, %" PRId64
                     " frames%s\n", damages, damagedFiles.size(), files, frames, access.c_str());
        // Left out when no frames are hidden, since a recovered copy would then gain nothing from
        // behind the damage. Without --human the size is the exact byte count.
        if (hidden.frames > 0) {
            const std::string size = human ? humanBytes(hidden.bytes) : std::to_string(hidden.bytes) + " bytes";
            std::fprintf(console.out,
                         "hidden: %" PRId64 " message(s) in %" PRId64
                         " frame(s), %s, behind damage; 'tavorne recover' writes a copy with them\n",
                         hidden.messages, hidden.frames, size.c_str());
        }
    }
    return damages == 0 ? kExitOk : kExitDamage;
}

}  // namespace tavorne::cli
