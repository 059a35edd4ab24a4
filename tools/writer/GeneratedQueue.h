// Queues of any size, written fast and the same for the same shape: for trying the
// tool on big queues and for the benchmarks.
//
//   tavorne::writer::QueueShape shape;
//   shape.messages = 1000000;
//   shape.segments = 8;
//   const QueueSummary written = tavorne::writer::writeGeneratedQueue(shape, dir);
//
// Messages are spread evenly over segments 1..K (00000001.q, ...; or from firstSegment
// on), in arrival order.
// Message i (0-based, over the whole queue) has the time firstTime + i, a priority
// drawn evenly from [priorityLow, priorityHigh], two random ids, a label drawn from a
// small set ("order.created", "alert.cpu", ...), and a body of a size drawn evenly
// from [bodyMin, bodyMax] filled with random bytes. Exactly round(messages *
// removedFraction) of the frames, chosen at random, are flagged removed. Everything
// random comes from `seed`: the same shape gives the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavorne::writer {

struct QueueShape {
    std::int64_t messages = 0;      // frames written, removed ones included
    std::int32_t segments = 1;      // 1 or more; never more files than messages (at least 1)
    std::int32_t bodyMin = 0;       // body sizes, bytes
    std::int32_t bodyMax = 256;
    std::int32_t priorityLow = 0;   // -128 .. 127
    std::int32_t priorityHigh = 9;
    double removedFraction = 0.0;   // 0 to 1
    std::uint64_t seed = 1;
    std::int32_t firstTime = 1714564800;  // 2024-05-01 12:00:00 UTC
    // The number of the first file: segments firstSegment.. are written. Any other than
    // 1 also varies the random draws (ids, bodies), so that files added to a queue with
    // the same seed do not repeat its ids.
    std::int32_t firstSegment = 1;
};

struct QueueSummary {
    std::int32_t segments = 0;  // files written
    std::int64_t messages = 0;  // frames written
    std::int64_t removed = 0;   // of which removed
    std::int64_t bytes = 0;     // in all files
};

// Why a shape cannot be written, or "" when it can: counts out of range, bounds the
// wrong way round, or a segment file that would pass the 2 GiB offset limit.
std::string shapeProblem(const QueueShape& shape);

// Writes the queue into `directory`, which must exist. Files of the same names are
// replaced. Throws std::invalid_argument for a shape with a problem and
// std::runtime_error when a file cannot be written.
QueueSummary writeGeneratedQueue(const QueueShape& shape, const std::filesystem::path& directory);

}  // namespace tavorne::writer
