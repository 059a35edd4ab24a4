// Helpers shared by the storage tests of the scan: a reporter that records what it is
// told, the lines the library prints for damage, and the bytes of a bare frame header.
// (seededFrame and removedFrame come from SegmentWriter.h), and a small three-frame segment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SegmentWriter.h"
#include "storage/DamageReporter.h"

namespace tavorne::testing {

// What the library's reporter prints for a bad magic and for a cut-off message header.
constexpr const char* kSyncLine = "error:try to sync  until another message is found...\n";
constexpr const char* kHeaderLine = "error:failed to read message header!\n";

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

// Three live frames with bodies of 30, 10 and 0 bytes, at 0, kF1 and kF2.
inline SegmentWriter threeFrames() {
    SegmentWriter w;
    w.add(seededFrame(1, 0, 30));
    w.add(seededFrame(2, 0, 10));
    w.add(seededFrame(3, 0, 0));
    return w;
}
constexpr std::int64_t kF1 = 569 + 30;
constexpr std::int64_t kF2 = kF1 + 569 + 10;

}  // namespace tavorne::testing
