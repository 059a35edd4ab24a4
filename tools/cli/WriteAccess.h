// Segment files this user may read but not write (0444 files, a read-only mount, a copy
// owned by someone else). The tool reads them all the same; but the library's peek
// opens segment files for reading and writing, so a host running as this user gets
// QERR_IO (4) on every peek of a message in them. Told once per command: a note on
// standard error (a "not_writable" record with --json; nothing with --quiet), and in
// check as findings of their own kind, apart from damage.
#pragma once

#include <string>
#include <vector>

#include "Arguments.h"
#include "Console.h"
#include "SegmentSurvey.h"

namespace tavorne::cli {

// The listed segments whose file opens for reading but not for reading and writing.
// The test opens each file for writing as well and closes it at once; nothing is
// written.
std::vector<ListedSegment> unwritableSegments(const std::vector<ListedSegment>& segments);

// The note above for the segments of `directory`, if any of them is not writable.
void noteUnwritable(const std::string& directory, const Arguments& args, Console& console);

}  // namespace tavorne::cli
