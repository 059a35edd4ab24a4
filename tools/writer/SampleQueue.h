// The small sample queue for trying the tavorne tool: four segment files with a spread
// of priorities, labels, text and binary bodies, one removed frame, and one damaged
// file (its third frame has a wrong magic, so the scan stops reading it there).
#pragma once

#include <cstddef>
#include <filesystem>

namespace tavorne::writer {

struct SampleQueueSummary {
    int segments = 0;
    int waiting = 0;
    int removed = 0;
    std::size_t damagedOffset = 0;  // of the wrong magic in the last file
};

// Writes the sample queue into `directory`, which must exist.
SampleQueueSummary writeSampleQueue(const std::filesystem::path& directory);

}  // namespace tavorne::writer
