// tavorne check DIR: walks every segment file and reports each damage.
#include <cinttypes>
#include <set>

#include "Commands.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "SegmentSurvey.h"
#include "ExitCode.h"

namespace tavorne::cli {

int runCheck(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const bool quiet = args.has("quiet");
    const std::string& directory = args.positional()[0];
    requireQueueDirectory(directory);
    // Damage is this command's output: it goes to standard output, each record with what
    // it hides, once the file's walk and the look behind its damage are done.
    ToolReporter collector(console, quiet ? ToolReporter::Show::Silent : ToolReporter::Show::Collect, console.out);
    const std::vector<SegmentSummary> segments = surveyQueue(directory, collector);
    ToolReporter printer(console, json ? ToolReporter::Show::Json : ToolReporter::Show::Text, console.out);

    std::int64_t frames = 0;
    HiddenCounts hidden;
    std::set<std::string> damagedFiles;
    for (const SegmentSummary& s : segments) {
        frames += s.liveFrames + s.removedFrames;
        hidden.frames += s.hidden.frames;
        hidden.messages += s.hidden.messages;
        hidden.bytes += s.hidden.bytes;
        for (const DamageRecord& d : s.damages) {
            damagedFiles.insert(d.path);
            if (!quiet) printer.print(d);
        }
    }
    const auto damages = static_cast<std::int64_t>(collector.damages().size());
    const auto files = static_cast<std::int64_t>(segments.size());
    if (quiet) {
        // Nothing is printed; the exit status tells.
    } else if (json) {
        JsonRecord("check")
            .add("files", files)
            .add("frames", frames)
            .add("damages", damages)
            .add("damaged_files", static_cast<std::int64_t>(damagedFiles.size()))
            .addBool("clean", damages == 0)
            .add("hidden_frames", hidden.frames)
            .add("hidden_messages", hidden.messages)
            .add("hidden_bytes", hidden.bytes)
            .writeTo(console.out);
    } else if (damages == 0) {
        std::fprintf(console.out, "clean: %" PRId64 " segment files, %" PRId64 " frames\n", files, frames);
    } else {
        std::fprintf(console.out, "damaged: %" PRId64 " damage(s) in %zu of %" PRId64 " segment files, %" PRId64
                     " frames\n", damages, damagedFiles.size(), files, frames);
        if (hidden.frames > 0) {
            std::fprintf(console.out,
                         "hidden: %" PRId64 " message(s) in %" PRId64 " frame(s), %" PRId64
                         " bytes, behind damage; 'tavorne recover' writes a copy with them\n",
                         hidden.messages, hidden.frames, hidden.bytes);
        }
    }
    return damages == 0 ? kExitOk : kExitDamage;
}

}  // namespace tavorne::cli
