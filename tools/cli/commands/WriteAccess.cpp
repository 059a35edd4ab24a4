/*
 * Finds segments that open for reading but not for writing, and tells the user about them on
 * standard error. noteUnwritable lists the directory, sorts the finds by cause and calls note once
 * for each cause, so a mixed queue gets two notes. The queue's contents are not changed, and the
 * result describes the moment of the test only.
 */
#include "WriteAccess.h"

#include "JsonRecord.h"
#include "storage/SegmentDirectory.h"
#include "support/FileHandle.h"

namespace tavorne::cli {

std::vector<UnwritableSegment> unwritableSegments(const std::vector<ListedSegment>& segments) {
    std::vector<UnwritableSegment> out;
    for (const ListedSegment& s : segments) {
        // Reading is tried first so that a file that cannot be opened at all is left to the damage
        // findings and not reported here as well.
        if (!FileHandle::openExisting(s.path, FileHandle::Access::Read).isOpen()) continue;  // not readable: damage
        if (!FileHandle::openExisting(s.path, FileHandle::Access::ReadWrite).isOpen()) {
            // The refusal belongs to the latest failed open, so it is asked for right after it,
            // before the loop opens another file.
            out.push_back(UnwritableSegment{s, FileHandle::lastOpenRefusal() == FileHandle::Refusal::Sharing});
        }
    }
    return out;
}

namespace {

// One note for the segments of one kind.
void note(const std::vector<ListedSegment>& listed, const std::vector<ListedSegment>& unwritable, bool notShared,
          const Arguments& args, Console& console) {
    if (unwritable.empty()) return;
    if (args.has("json")) {
        std::string files = "[";
        for (const ListedSegment& s : unwritable) {
            // The text starts with "[", so a length above 1 means that a path has already been
            // added and a comma is due.
            if (files.size() > 1) files += ',';
            appendJsonString(files, s.path);
        }
        files += ']';
        JsonRecord record(notShared ? "not_shared" : "not_writable");
        record.add("segments", static_cast<std::int64_t>(unwritable.size()))
            .add("of", static_cast<std::int64_t>(listed.size()))
            .addRaw("files", files)
            .writeTo(console.err);
    } else {
        // One file is named by its path, even when it is the only segment; otherwise 3 of 3 reads
        // "all 3 segment files are" and 2 of 3 reads "2 of 3 segment files are". The verb is part
        // of the text because it has to agree with the number.
        const std::string which = unwritable.size() == 1 ? "'" + unwritable.front().path + "' is"
                                  : unwritable.size() == listed.size()
                                      ? "all " + std::to_string(listed.size()) + " segment files are"
                                      : std::to_string(unwritable.size()) + " of " + std::to_string(listed.size()) +
                                            " segment files are";
        if (notShared) {
            std::fprintf(console.err,
                         "tavorne: note: %s held open by another program that does not share writing: the tool "
                         "reads %s, but a host gets QERR_IO (4) on every peek there while that program holds %s\n",
                         which.c_str(), unwritable.size() == 1 ? "it" : "them",
                         unwritable.size() == 1 ? "it" : "them");
        } else {
            std::fprintf(console.err,
                         "tavorne: note: %s not writable by this user: the tool reads %s, but a host running as "
                         "this user gets QERR_IO (4) on every peek there\n",
                         which.c_str(), unwritable.size() == 1 ? "it" : "them");
        }
    }
    std::fflush(console.err);
}

}  // namespace

void noteUnwritable(const std::string& directory, const Arguments& args, Console& console) {
    // Leaves before the directory is listed, so with --quiet no file is opened for the test.
    if (args.has("quiet")) return;
    const std::vector<ListedSegment> listed = SegmentDirectory(directory).list();
    std::vector<ListedSegment> byPermission, byOtherProgram;
    for (const UnwritableSegment& u : unwritableSegments(listed)) {
        (u.notShared ? byOtherProgram : byPermission).push_back(u.segment);
    }
    // Each note gets the full list too, for its "of" count: with 5 segments, 2 refused by
    // permission and 1 by sharing, they say 2 of 5 and then one path.
    note(listed, byPermission, false, args, console);
    note(listed, byOtherProgram, true, args, console);
}

}  // namespace tavorne::cli
