// tavorne recover DIR OUT: writes a new queue directory OUT in which hosts see every
// intact message of DIR, those that damage hides in DIR included. DIR is only read.
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "Commands.h"
#include "ExitCode.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "SegmentCopy.h"
#include "storage/SegmentDirectory.h"
#include "UsageError.h"
#include "support/NewFile.h"

namespace tavorne::cli {

namespace {

namespace fs = std::filesystem;

// Compares whole path components, so /q/a lies within /q but /qa does not, and a path lies within
// itself. Nothing is resolved here: both paths must already be free of links and dots, or the
// answer means little.
bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Makes sure OUT can take the copy: not inside DIR (nor DIR itself), and either absent
// (then it is created) or an empty directory.
void prepareOut(const std::string& directory, const std::string& out) {
    std::error_code ec;
    // The queue must exist for this to work, while OUT may not exist yet, so its path below is
    // resolved only as far as it is present on disk.
    const fs::path dir = fs::canonical(directory, ec);
    if (ec) throw CommandFailure(kExitQueueUnreadable, "queue directory '" + directory + "' cannot be resolved: " + ec.message());
    const fs::path target = fs::weakly_canonical(fs::absolute(out, ec), ec);
    if (ec) throw CommandFailure(kExitInternal, "output directory '" + out + "' cannot be resolved: " + ec.message());
    // Checked before anything is created, so a refused OUT leaves the queue directory untouched.
    if (isWithin(target, dir)) {
        throw CommandFailure(kExitInternal, "output directory '" + out + "' lies inside the queue directory '" +
                                                directory + "'; recover never writes there");
    }
    // Does not follow a link, so a link that leads nowhere still counts as existing. The next
    // check does follow it, finds no directory and refuses it.
    const fs::file_status status = fs::symlink_status(out, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(fs::status(out, ec))) {
            throw CommandFailure(kExitInternal, "output '" + out + "' exists and is not a directory");
        }
        // A directory that cannot be read lands here as well as one with files in it; the message
        // adds the cause when there is one.
        if (!fs::is_empty(out, ec) || ec) {
            throw CommandFailure(kExitInternal, "output directory '" + out + "' is not empty" +
                                                    (ec ? " or cannot be read: " + ec.message() : ""));
        }
        return;
    }
    // Creates the last level only, so a missing parent is an error. A false result without an
    // error code means that something by that name appeared after the check above, and it is
    // refused too.
    if (!fs::create_directory(out, ec) || ec) {
        throw CommandFailure(kExitInternal, "cannot create the output directory '" + out + "'" +
                                                (ec ? ": " + ec.message() : ""));
    }
}

const char* kindText(CopiedRegion::Kind kind) {
    switch (kind) {
        case CopiedRegion::Kind::Kept:
            return "kept";
        case CopiedRegion::Kind::Damaged:
            return "damaged";
        case CopiedRegion::Kind::Removed:
            return "removed";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return "?";
}

// Reports what became of each stretch of a segment file, as a text line or a JSON record. Kept
// stretches and those left out have different record types, and the left out ones name a reason.
class RegionPrinter {
public:
    RegionPrinter(std::FILE* out, bool json) : out_(out), json_(json) {}

    void region(const std::string& file, std::int32_t segment, const std::string& outFile, const CopiedRegion& r) {
        const bool kept = r.kind == CopiedRegion::Kind::Kept;
        if (json_) {
            // Both record types share the file, segment, offset and bytes fields. What follows
            // depends on the kind: only a kept region has a place in the output file.
            JsonRecord record(kept ? "kept" : "left_out");
            record.add("file", file).add("segment", std::int64_t{segment});
            record.add("offset", r.offset).add("bytes", std::optional<std::int64_t>(r.bytes));
            if (kept) {
                record.add("frames", r.frames).add("messages", r.messages).addBool("hidden", r.hidden);
                record.add("out_file", outFile).add("out_offset", r.outOffset);
            } else {
                record.add("reason", kindText(r.kind));
                if (r.kind == CopiedRegion::Kind::Damaged) {
                    record.add("kind", r.why);
                } else {
                    record.addNull("kind");
                }
                // A damaged region has no frame count, so the field is null there instead of a
                // misleading 0; a removed region gives its number of frames.
                record.add("frames", r.kind == CopiedRegion::Kind::Removed ? std::optional<std::int64_t>(r.frames)
                                                                          : std::nullopt);
            }
            record.writeTo(out_);
            return;
        }
        // This starts the line for every kind without ending it; the switch below adds the details
        // and the line break.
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

    // Covers a whole file, not a region. Its size and frame count are null because nothing of it
    // was read, and it uses the same "left_out" record type, so a consumer finds all losses in one
    // place.
    void unopenable(const std::string& file, std::int32_t segment) {
        if (json_) {
            JsonRecord("left_out")
                .add("file", file)
                .add("segment", std::int64_t{segment})
                .add("offset", std::int64_t{0})
                .addNull("bytes")
                .add("reason", "unopenable")
                .add("kind", "unopenable-segment")
                .addNull("frames")
                .writeTo(out_);
        } else {
            std::fprintf(out_, "%-9s %s  the file cannot be opened: nothing in it is read\n", "left out", file.c_str());
        }
    }

private:
    std::FILE* out_;
    bool json_;
};

}  // namespace

// Checks both directories, then copies the segments one by one, printing regions as they are
// reported and adding up the totals, and ends with a sync and a summary. An error thrown midway
// leaves the files already written in OUT.
int runRecover(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const bool dropRemoved = args.has("drop-removed");
    const std::string& directory = args.positional()[0];
    const std::string& out = args.positional()[1];
    requireQueueDirectory(directory);
    // Comes before the queue is listed, so OUT is known to be empty or newly created by the time
    // the first segment is copied.
    prepareOut(directory, out);

    // Output names are built from the segment number, not taken from the source name, so a file
    // with an unusual spelling of its number gets the name SegmentDirectory gives that number.
    const SegmentDirectory target(out);
    RegionPrinter printer(console.out, json);
    // One reader serves all the segments in turn.
    SegmentReader reader;
    SegmentCopyTotals all;
    std::int64_t files = 0, unopenable = 0;
    std::set<std::int32_t> done;
    for (const ListedSegment& segment : SegmentDirectory(directory).list()) {
        // Names of one number lead to one file; it is copied once.
        if (!done.insert(segment.number).second) continue;
        FileHandle file = FileHandle::openExisting(segment.path, kReadOnlyAccess);
        // One file that cannot be opened does not stop the recovery: it is reported and counted,
        // no copy of it is started, and the run ends as incomplete.
        if (!file.isOpen()) {
            ++unopenable;
            printer.unopenable(segment.path, segment.number);
            continue;
        }
        const std::string outPath = target.segmentPath(segment.number);
        // The callback holds references to the segment and the output path, both of which outlive
        // the call. It prints regions while the copy runs, so the lines of one file stay together.
        const SegmentCopyTotals t =
            copySegment(file, segment.path, segment.number, outPath, dropRemoved, reader,
                        [&](const CopiedRegion& r) { printer.region(segment.path, segment.number, outPath, r); });
        ++files;
        // The sums cover only files that could be opened; the others show up solely in the
        // unopenable count.
        all.keptBytes += t.keptBytes;
        all.messages += t.messages;
        all.hiddenMessages += t.hiddenMessages;
        all.removedKept += t.removedKept;
        all.removedDropped += t.removedDropped;
        all.damagedBytes += t.damagedBytes;
        all.damagedRegions += t.damagedRegions;
    }
    // Runs after the last segment, so the entries of all the new files are in the directory by
    // then. On failure the command ends without a summary, though the region lines are already
    // printed.
    if (!syncDirectory(out)) {
        throw CommandFailure(kExitInternal, "cannot sync the output directory '" + out + "': " + std::strerror(errno));
    }

    // Removed frames dropped on request do not count as a loss: 3 dropped frames with no damaged
    // region still make a complete recovery, while one damaged region or one unopened file does
    // not.
    const bool complete = all.damagedRegions == 0 && unopenable == 0;
    if (json) {
        // The last record of the run. It always holds the same fields, zero counts included, and
        // "complete" agrees with the exit code.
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
        // The second line appears only when something was lost, so a complete recovery prints a
        // single summary line.
        if (!complete) {
            std::fprintf(console.out,
                         "left out: %" PRId64 " damaged byte(s) in %" PRId64 " region(s), %" PRId64
                         " segment file(s) that cannot be opened\n",
                         all.damagedBytes, all.damagedRegions, unopenable);
        }
    }
    // The damage code does not mean that the copy failed: OUT holds everything reported as kept,
    // and the code tells scripts that some of the queue was left behind.
    return complete ? kExitOk : kExitDamage;
}

}  // namespace tavorne::cli
