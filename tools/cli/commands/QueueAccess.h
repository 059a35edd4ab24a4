// Opening a queue the way the library opens it, for the tool: through the library's own
// opener (storage/StorageOpener.h), with the tool's reporter in place of the library's
// scan lines. Nothing here writes to the queue.
#pragma once

#include <memory>
#include <string>

#include "storage/QStorage.h"
#include "support/FileHandle.h"

namespace tavorne::cli {

class ToolReporter;

// How the tool opens segment files: read-only, for every command. show and body read a
// message through the library's peek sequence with this access instead of the peek's
// read-write opens, so that they read what the user may read; where a file is not
// writable by this user the tool says so (WriteAccess.h), since a host running as this
// user gets QERR_IO there.
inline constexpr FileHandle::Access kReadOnlyAccess = FileHandle::Access::Read;
inline constexpr FileHandle::Access kMessageAccess = kReadOnlyAccess;

// Throws CommandFailure(kExitQueueUnreadable) with a one-line message when `directory`
// does not exist, is not a directory or cannot be listed.
void requireQueueDirectory(const std::string& directory);

// Checks the directory as above, then scans it into a storage, reporting damage and
// progress to `reporter` (finished before the return).
std::unique_ptr<QStorage> openQueue(const std::string& directory, ToolReporter& reporter);

// The file name part of `path` (after the last '/' or, on Windows, '\\').
std::string fileNameOf(const std::string& path);

}  // namespace tavorne::cli
