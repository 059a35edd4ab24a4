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

// How show and body open a segment file to read a message back (the peek sequence):
// the peek's own open, so that they answer exactly as TavPeek does.
inline constexpr FileHandle::Access kMessageAccess = QStorage::kPeekAccess;
// How every other read of the tool (list, frame, the frame header that show prints)
// opens a segment file.
inline constexpr FileHandle::Access kReadOnlyAccess = FileHandle::Access::Read;

// Throws CommandFailure(kExitQueueUnreadable) with a one-line message when `directory`
// does not exist, is not a directory or cannot be listed.
void requireQueueDirectory(const std::string& directory);

// Checks the directory as above, then scans it into a storage, reporting damage and
// progress to `reporter` (finished before the return).
std::unique_ptr<QStorage> openQueue(const std::string& directory, ToolReporter& reporter);

// The file name part of `path` (after the last '/' or, on Windows, '\\').
std::string fileNameOf(const std::string& path);

}  // namespace tavorne::cli
