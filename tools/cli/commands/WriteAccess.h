// Segment files this user may read but not write (0444 files, a read-only mount, a copy
// owned by someone else). The tool reads them all the same; but the library's peek
// opens segment files for reading and writing, so a host running as this user gets
// QERR_IO (4) on every peek of a message in them. On Windows the same befalls a file
// that another program (the queue's writer) holds open without sharing writing
// (FILE_SHARE_WRITE): told apart from a permission, as "not shared". Told once per
// command: a note on standard error (a "not_writable" or "not_shared" record with
// --json; nothing with --quiet), and in check as findings of their own kind, apart
// from damage.
#pragma once

#include <string>
#include <vector>

#include "Arguments.h"
#include "Console.h"
#include "inspect/SegmentSurvey.h"

namespace tavorne::cli {

// A listed segment whose file opens for reading but not for reading and writing, and
// why: its permissions, or another program holding it without sharing writing.
struct UnwritableSegment {
    ListedSegment segment;
    bool notShared = false;
};

// The listed segments that are not writable, in their order. The test opens each file
// for writing as well and closes it at once; nothing is written.
std::vector<UnwritableSegment> unwritableSegments(const std::vector<ListedSegment>& segments);

// The note above for the segments of `directory`, if any of them is not writable.
void noteUnwritable(const std::string& directory, const Arguments& args, Console& console);

}  // namespace tavorne::cli
