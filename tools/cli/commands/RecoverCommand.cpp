// tavorne recover DIR OUT: writes a new queue directory OUT in which hosts see every
// intact message of DIR, those that damage hides in DIR included. DIR is only read; OUT
// is built beside it and put in place whole (RecoverOutput.h).
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "Commands.h"
#include "ExitCode.h"
#include "JsonRecord.h"
#include "Progress.h"
#include "QueueAccess.h"
#include "RecoverOutput.h"
#include "inspect/SegmentCopy.h"
#include "inspect/SegmentSurvey.h"
#include "SyncBatch.h"
#include "storage/SegmentDirectory.h"
#include "UsageError.h"
#include "support/StopSignal.h"

namespace tavorne::cli {

namespace {

namespace fs = std::filesystem;

// Gives the word for a region's kind, which the JSON record shows as its "reason". region() asks
// for it just when the region was not kept, so "kept" never appears there. The reason "unopenable"
// is not among these words: unopenable() writes it itself, for files that have no regions.
const char* kindText(CopiedRegion::Kind kind) {
    switch (kind) {
        case CopiedRegion::Kind::Kept:
            return "kept";
        case CopiedRegion::Kind::Damaged:
            return "damaged";
        case CopiedRegion::Kind::Removed:
            return "removed";
    }
    // Reached only by a value that is no enumerator; without it such a value would run off the end
    // of the function.
    return "?";
}

// Prints each region as a record (--json) or a line (--verbose); nothing otherwise.
class RegionPrinter {
public:
    // Nothing mutes both methods, so the copy loop can call them without looking at the options
    // itself.
    enum class Show { Nothing, Text, Json };
    RegionPrinter(std::FILE* out, Show show) : out_(out), json_(show == Show::Json), show_(show) {}

    // `file` is the source and `outFile` the place the copy will have under OUT, not its staging
    // path. The rows are printed while the copying goes on, before anything is published: if
    // recover fails or is stopped later, rows already printed name output files that were never
    // put in place.
    void region(const std::string& file, std::int32_t segment, const std::string& outFile, const CopiedRegion& r) {
        if (show_ == Show::Nothing) return;
        const bool kept = r.kind == CopiedRegion::Kind::Kept;
        if (json_) {
            // Damaged and removed regions share the type "left_out"; "reason" tells them apart.
            JsonRecord record(kept ? "kept" : "left_out");
            record.add("file", file).add("segment", std::int64_t{segment});
            record.add("offset", r.offset).add("bytes", std::optional<std::int64_t>(r.bytes));
            if (kept) {
                record.add("frames", r.frames).add("messages", r.messages).addBool("hidden", r.hidden);
                record.add("out_file", outFile).add("out_offset", r.outOffset);
            } else {
                record.add("reason", kindText(r.kind));
                // The keys "kind" and "frames" are present in each left_out record, null where
                // they say nothing: a damaged region has a kind and no frame count, a removed one
                // has a frame count and no kind.
                if (r.kind == CopiedRegion::Kind::Damaged) {
                    record.add("kind", r.why);
                } else {
                    record.addNull("kind");
                }
                record.add("frames", r.kind == CopiedRegion::Kind::Removed ? std::optional<std::int64_t>(r.frames)
                                                                          : std::nullopt);
            }
            record.writeTo(out_);
            return;
        }
        // The first column is padded to nine characters, so "kept" and "left out" leave the file
        // names aligned. The line is left open here: the switch below adds its end, newline
        // included, according to the kind.
        std::fprintf(out_, "%-9s %s  offset %" PRId64 "  %" PRId64 " bytes  ", kept ? "kept" : "left out",
                     file.c_str(), r.offset, r.bytes);
        switch (r.kind) {
            case CopiedRegion::Kind::Kept:
                std::fprintf(out_, "%" PRId64 " frame(s), %" PRId64 " message(s)%s\n", r.frames, r.messages,
                             r.hidden ? ", hidden by damage" : "");
                break;
            case CopiedRegion::Kind::Damaged:
                std::fprintf(out_, "damaged: %s\n", r.why.c_str());
                break;
            case CopiedRegion::Kind::Removed:
                std::fprintf(out_, "%" PRId64 " removed frame(s) dropped\n", r.frames);
                break;
        }
    }

    // Takes the place of region() for a file that could not be opened. Nothing of it was read, so
    // the record gives offset 0 and null for bytes and frames rather than a zero that would look
    // like a count.
    void unopenable(const std::string& file, std::int32_t segment) {
        if (show_ == Show::Nothing) return;
        // Named as check names it.
        const DamageKind kind = unopenableSegmentKind(file);
        if (json_) {
            JsonRecord("left_out")
                .add("file", file)
                .add("segment", std::int64_t{segment})
                .add("offset", std::int64_t{0})
                .addNull("bytes")
                .add("reason", "unopenable")
                .add("kind", damageKindName(kind))
                .addNull("frames")
                .writeTo(out_);
        } else if (kind == DamageKind::SegmentIsDirectory) {
            std::fprintf(out_, "%-9s %s  a directory stands where the segment file should be: nothing in it is read\n",
                         "left out", file.c_str());
        } else {
            std::fprintf(out_, "%-9s %s  the file cannot be opened: nothing in it is read\n", "left out", file.c_str());
        }
    }

private:
    std::FILE* out_;
    bool json_;
    Show show_;
};

// copySegment into recover's staging directory, the written file handed to `batch`; a
// failure of the copy ends the command with its exit status.
SegmentCopyTotals copyForRecover(FileHandle& source, const std::string& path, std::int32_t segment,
                                 const std::string& outPath, bool dropRemoved, SegmentReader& reader,
                                 SegmentReader& lengths, SyncBatch& batch, const RegionHandler& onRegion) {
    try {
        // Each written file is moved into `batch`, which holds it after the copy returns.
        // runRecover() finishes the batch before it publishes.
        return copySegment(
            source, path, segment, outPath, dropRemoved, reader, lengths,
            [&batch](NewFile file, const std::string& written) { batch.add(std::move(file), written); }, onRegion);
    } catch (const SegmentCopyFailure& failure) {
        // A stop request and an unreadable source have exit statuses of their own; whatever other
        // cause there is ends as kExitInternal. Only SegmentCopyFailure is translated, other
        // exceptions pass through as they are.
        const ExitCode code = failure.cause() == SegmentCopyFailure::Cause::Interrupted        ? kExitInterrupted
                              : failure.cause() == SegmentCopyFailure::Cause::SourceUnreadable ? kExitQueueUnreadable
                                                                                               : kExitInternal;
        throw CommandFailure(code, failure.what());
    }
}

}  // namespace

// Order matters throughout: the target is checked before anything is created, every segment is
// copied into staging, the batch is finished, a stop request is looked for, and only then is the
// copy published. A throw at any step before the rename leaves OUT as it was, because the
// destructor of `staged` removes the staging directory.
int runRecover(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const bool quiet = args.has("quiet");
    const bool dropRemoved = args.has("drop-removed");
    const std::string& directory = args.positional()[0];
    const std::string& out = args.positional()[1];
    requireQueueDirectory(directory);
    const RecoverTarget target = planRecoverTarget(directory, out);

    // From here a stop request removes what was written, and the tool then ends by it.
    const StopSignalScope stopRequests;
    // Declared after `stopRequests` and before `batch`, and locals are destroyed in reverse: the
    // batch goes first, then the staging directory with its files, and the stop signal scope last,
    // so it still holds during the removal.
    StagedOutput staged(target);
    // Two views of one layout: files are written under the staging path, while the printed rows
    // name the same files under OUT.
    const SegmentDirectory stagedQueue(staged.path());
    const SegmentDirectory finalQueue(out);
    // --quiet wins over --json, and --json over --verbose: with --json and --verbose together,
    // records are printed and no text lines.
    const RegionPrinter::Show show = quiet               ? RegionPrinter::Show::Nothing
                                     : json              ? RegionPrinter::Show::Json
                                     : args.has("verbose") ? RegionPrinter::Show::Text
                                                         : RegionPrinter::Show::Nothing;
    RegionPrinter printer(console.out, show);
    SegmentReader reader;
    SegmentReader lengths;
    SyncBatch batch(staged.path());
    SegmentCopyTotals all;
    std::int64_t files = 0, unopenable = 0;
    std::set<std::int32_t> done;
    const std::vector<ListedSegment> listed = SegmentDirectory(directory).list();
    // Per file copied; none while the records go to the same terminal (they show it).
    Progress progress(console, "recover", "segment files", static_cast<std::int64_t>(listed.size()),
                      show != RegionPrinter::Show::Nothing);
    progress.lookEvery(1);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const ListedSegment& segment = listed[i];
        // Counts places in `listed`, not copied files, so duplicates and files that cannot be
        // opened move it on too. With three names, the second unopenable, it is set to 0, 1 and 2
        // while `files` ends at 2.
        progress.set(static_cast<std::int64_t>(i));  // files done before this one
        // Names of one number lead to one file; it is copied once.
        if (!done.insert(segment.number).second) continue;
        FileHandle file = FileHandle::openExisting(segment.path, kReadOnlyAccess);
        // One unopenable file does not end the command: the others are still copied, and the count
        // makes `complete` false.
        if (!file.isOpen()) {
            ++unopenable;
            printer.unopenable(segment.path, segment.number);
            continue;
        }
        const std::string stagedPath = stagedQueue.segmentPath(segment.number);
        const std::string outPath = finalQueue.segmentPath(segment.number);
        const SegmentCopyTotals t = copyForRecover(
            file, segment.path, segment.number, stagedPath, dropRemoved, reader, lengths, batch,
            [&](const CopiedRegion& r) { printer.region(segment.path, segment.number, outPath, r); });
        ++files;
        all.keptBytes += t.keptBytes;
        all.messages += t.messages;
        all.hiddenMessages += t.hiddenMessages;
        all.removedKept += t.removedKept;
        all.removedDropped += t.removedDropped;
        all.damagedBytes += t.damagedBytes;
        all.damagedRegions += t.damagedRegions;
    }
    progress.finish();
    // Has to come before publish(), which expects the files in the staging directory to be on the
    // disk already.
    batch.finish();
    // The last look for a stop request before the rename. The throw unwinds through `staged`,
    // whose destructor does the removal that the message speaks of.
    if (StopSignalScope::requested()) throw CommandFailure(kExitInterrupted, "interrupted: nothing was put in place, and what was written is removed");
    staged.publish();

    // Removed frames dropped on request do not count against completeness: with --drop-removed, 12
    // frames dropped and no damaged region, `complete` is true and the status is kExitOk.
    const bool complete = all.damagedRegions == 0 && unopenable == 0;
    if (quiet) {
        // Only errors are printed; the exit status tells the rest.
    } else if (json) {
        // "left_out_bytes" and "left_out_regions" carry the damaged totals only; frames dropped as
        // removed are counted in "removed_dropped", which the text summary does not show.
        JsonRecord("recover")
            .add("out", out)
            .add("files", files)
            .add("messages", all.messages)
            .add("hidden_messages", all.hiddenMessages)
            .add("removed_kept", all.removedKept)
            .add("removed_dropped", all.removedDropped)
            .add("bytes", all.keptBytes)
            .add("left_out_bytes", all.damagedBytes)
            .add("left_out_regions", all.damagedRegions)
            .add("unopenable_files", unopenable)
            .addBool("complete", complete)
            .writeTo(console.out);
    } else {
        std::fprintf(console.out,
                     "recovered: %" PRId64 " message(s), %" PRId64 " of them hidden by damage, and %" PRId64
                     " removed frame(s) in %" PRId64 " segment file(s) into %s\n",
                     all.messages, all.hiddenMessages, all.removedKept, files, out.c_str());
        if (!complete) {
            std::fprintf(console.out,
                         "left out: %" PRId64 " damaged byte(s) in %" PRId64 " region(s), %" PRId64
                         " segment file(s) that cannot be opened%s\n",
                         all.damagedBytes, all.damagedRegions, unopenable,
                         args.has("verbose") ? "" : " (--verbose lists each region)");
        }
    }
    // kExitDamage here does not mean that recover failed: OUT is in place by now, with every
    // region that could be kept.
    return complete ? kExitOk : kExitDamage;
}

}  // namespace tavorne::cli
