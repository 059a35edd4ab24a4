// Helpers shared by the storage tests of the scan: a reporter that records what it is
// told, and small builders of frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SegmentWriter.h"
#include "storage/DamageReporter.h"

namespace tavorne::testing {

struct RecordedDamage {
    std::string path;
    std::int32_t segment;
    std::int64_t offset;
    DamageKind kind;
};

// Records every damage and progress call, in order.
class RecordingReporter final : public DamageReporter {
public:
    void report(const Damage& damage) override {
        damages.push_back(RecordedDamage{damage.path, damage.segment, damage.offset, damage.kind});
    }
    void progress(std::int64_t filesScanned, std::int64_t framesScanned) override {
        progressCalls.emplace_back(filesScanned, framesScanned);
    }

    std::vector<RecordedDamage> damages;
    std::vector<std::pair<std::int64_t, std::int64_t>> progressCalls;
};

// A live frame whose header fields all derive from `seed`, so that entries can be told
// apart and checked field by field.
inline FrameSpec seededFrame(std::uint8_t seed, std::int8_t priority = 0, std::size_t bodySize = 0) {
    FrameSpec f;
    f.priority = priority;
    f.firstGuid = makeGuid(seed);
    f.byte17 = static_cast<std::int8_t>(seed ^ 0x5A);
    f.secondGuid = makeGuid(static_cast<std::uint8_t>(seed + 100));
    f.timestamp = 1600000000 + seed;
    f.int38 = -1000 - seed;
    f.label = "label-" + std::to_string(seed);
    f.body = makeBody(bodySize, seed);
    return f;
}

// The 9 bytes of a frame header alone.
inline std::vector<std::uint8_t> frameHeaderBytes(std::uint8_t removed, std::int32_t length,
                                                  std::uint32_t magic = 0x514D7367u) {
    std::vector<std::uint8_t> b(9);
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(magic >> (8 * i));
    b[4] = removed;
    const auto len = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(5 + i)] = static_cast<std::uint8_t>(len >> (8 * i));
    return b;
}

inline FrameSpec removedFrame(std::uint8_t seed, std::size_t bodySize = 0) {
    FrameSpec f = seededFrame(seed, 0, bodySize);
    f.removed = 1;
    return f;
}

}  // namespace tavorne::testing
