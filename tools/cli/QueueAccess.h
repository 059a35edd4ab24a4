// Opening a queue the way the library opens it, for the tool: the same configuration as
// TavOpen (queue name "temp", mode "0", size limit 0x1400000), with the tool's reporter
// in place of the library's scan lines. Nothing here writes to the queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/QStorage.h"

namespace tavorne::cli {

class ToolReporter;

inline constexpr const char* kQueueName = "temp";
inline constexpr const char* kQueueMode = "0";
inline constexpr std::int32_t kQueueSizeLimit = 0x1400000;

// Throws CommandFailure(kExitQueueUnreadable) with a one-line message when `directory`
// does not exist, is not a directory or cannot be listed.
void requireQueueDirectory(const std::string& directory);

// Checks the directory as above, then scans it into a storage, reporting damage and
// progress to `reporter` (finished before the return).
std::unique_ptr<QStorage> openQueue(const std::string& directory, ToolReporter& reporter);

// A storage that scans nothing (mode "1"): only for segmentPath, so that the tool opens
// every segment file by the same name as the library.
std::unique_ptr<QStorage> pathsOnly(const std::string& directory);

// The file name part of `path` (after the last '/' or, on Windows, '\\').
std::string fileNameOf(const std::string& path);

}  // namespace tavorne::cli
