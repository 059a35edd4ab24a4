// tavorne check DIR: walks every segment file and reports each damage.
#include <cinttypes>

#include "CheckReport.h"
#include "Commands.h"
#include "HumanSize.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "RecoverOutput.h"
#include "inspect/SegmentSurvey.h"
#include "ExitCode.h"
#include "WriteAccess.h"

namespace tavorne::cli {

// The survey runs to its end before anything is printed, and all output is then taken from one
// CheckReport. The order is damages, access findings, the incomplete record and the summary, the
// same order checkJsonLines uses, so the two must change together.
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

    // The damage total is the collector's count, not the length of report.damageRecords; the
    // summary's wording and the exit status both rest on it.
    const CheckReport report = checkReportOf(directory, segments, static_cast<std::int64_t>(collector.damages().size()));
    const std::int64_t frames = report.frames;
    const HiddenCounts& hidden = report.hidden;
    if (!quiet) {
        for (const DamageRecord& d : report.damageRecords) printer.print(d);
    }
    const std::int64_t damages = report.damages;
    const std::int64_t files = report.files;

    // Files this user may not write: findings of their own kind, not damage.
    for (const UnwritableSegment& u : report.unwritable) {
        // Leaving the loop at its first entry skips only the printing; the counts used below were
        // made in checkReportOf.
        if (quiet) break;
        const ListedSegment& s = u.segment;
        if (json) {
            accessJson(u).writeTo(console.out);
        } else if (u.notShared) {
            std::fprintf(console.out, "%s: not-shared (not damage: another program holds the file open without "
                         "sharing writing, so a host gets QERR_IO (4) on every peek there while it does)\n",
                         s.path.c_str());
        } else {
            std::fprintf(console.out, "%s: not-writable (not damage: this user may read the file but not write it, "
                         "so a host running as this user gets QERR_IO (4) on every peek there)\n", s.path.c_str());
        }
    }
    std::string access;
    // Each part brings its own leading "; ", so the text can follow the word "frames" directly and
    // an empty one changes nothing. Two unwritable files give "... frames; 2 not writable by this
    // user".
    if (report.notWritable > 0) access += "; " + std::to_string(report.notWritable) + " not writable by this user";
    if (report.notShared > 0) access += "; " + std::to_string(report.notShared) + " held by another program without sharing writing";
    const bool incomplete = report.incomplete;
    if (quiet) {
        // Nothing is printed; the exit status tells.
    } else if (incomplete) {
        if (json) {
            incompleteJson(report).writeTo(console.out);
        } else {
            std::fprintf(console.out,
                         "%s: incomplete: the staging directory of a recover that did not finish; the copy in it "
                         "is not whole (remove it and run recover again)\n",
                         directory.c_str());
        }
    }
    // A separate chain from the one above, since an incomplete directory still gets its summary
    // after the incomplete message.
    if (quiet) {
        // Nothing is printed; the exit status tells.
    } else if (json) {
        checkJson(report).writeTo(console.out);
    } else if (damages == 0 && incomplete) {
        // An undamaged staging directory must not be called clean, as the exit status will be
        // kExitDamage. With damage as well, the "damaged" line below is used.
        std::fprintf(console.out, "incomplete: %" PRId64 " segment files, %" PRId64 " frames, no damage in them%s\n",
                     files, frames, access.c_str());
    } else if (damages == 0) {
        std::fprintf(console.out, "clean: %" PRId64 " segment files, %" PRId64 " frames%s\n", files, frames,
                     access.c_str());
    } else {
        // damagedFiles counts distinct paths: three damages in one of five files read "3 damage(s)
        // in 1 of 5".
        std::fprintf(console.out, "damaged: %" PRId64 " damage(s) in %zu of %" PRId64 " segment files, %" PRId64
                     " frames%s\n", damages, static_cast<std::size_t>(report.damagedFiles), files, frames, access.c_str());
        // Printed only beside damage, and left out when no frame was found behind it.
        if (hidden.frames > 0) {
            const std::string size = human ? humanBytes(hidden.bytes) : std::to_string(hidden.bytes) + " bytes";
            std::fprintf(console.out,
                         "hidden: %" PRId64 " message(s) in %" PRId64
                         " frame(s), %s, behind damage; 'tavorne recover' writes a copy with them\n",
                         hidden.messages, hidden.frames, size.c_str());
        }
    }
    // Unwritable files do not count here: no damage and two such files still give kExitOk, while a
    // staging directory gives kExitDamage even with no damage.
    return damages == 0 && !incomplete ? kExitOk : kExitDamage;
}

}  // namespace tavorne::cli
