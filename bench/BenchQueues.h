// The generated queues the open and list benchmarks share: their shapes, where they
// are written (under /tmp/tavorne-bench, once, then reused) and a reporter that stays
// silent, so that OpenBench and ListBench measure the same files.
#pragma once

#include <filesystem>
#include <fstream>

#include "storage/DamageReporter.h"
#include "writer/GeneratedQueue.h"

namespace tavorne::bench {

struct Shape {
    const char* name;
    int messages;
    int segments;
    int minBody;
    int maxBody;
    bool randomPriority;
    int removedPercent;
};

class SilentReporter final : public DamageReporter {
public:
    void report(const Damage&) override {}
};

inline std::filesystem::path queueDir(const Shape& s) { return std::filesystem::path("/tmp/tavorne-bench") / s.name; }

// Writes the queue with the project's queue generator (tools/writer, seed 12345),
// unless a complete one is already there.
inline void ensureQueue(const Shape& s) {
    const std::filesystem::path dir = queueDir(s);
    if (std::filesystem::exists(dir / "complete")) return;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    writer::QueueShape shape;
    shape.messages = s.messages;
    shape.segments = s.segments;
    shape.bodyMin = s.minBody;
    shape.bodyMax = s.maxBody;
    shape.priorityLow = s.randomPriority ? -128 : 0;
    shape.priorityHigh = s.randomPriority ? 127 : 0;
    shape.removedFraction = s.removedPercent / 100.0;
    shape.seed = 12345;
    writer::writeGeneratedQueue(shape, dir);
    std::ofstream(dir / "complete") << "ok\n";
}

}  // namespace tavorne::bench
