// Recovering one segment file: the walk's frames as hosts see them, the frames hidden
// behind the damage that ended the walk, and the damaged regions between them, tiling
// the file; the walk's own visits and damage reports are unchanged.
#include "storage/SegmentRecovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ScanTestSupport.h"
#include "SegmentWriter.h"

namespace tavorne {
namespace {

using testing::FrameSpec;
using testing::QueueDir;
using testing::RecordingReporter;
using testing::SegmentWriter;
using testing::removedFrame;
using testing::seededFrame;

struct Piece {
    std::string what;  // "seen", "hidden" or the damage's name
    std::int64_t offset;
    std::int64_t bytes;
    bool live = true;  // frames only
    bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& p, std::ostream* os) {
    *os << p.what << "@" << p.offset << "+" << p.bytes << (p.live ? "" : " removed");
}

class PieceRecorder final : public RecoverySink {
public:
    void frame(std::int64_t offset, std::int64_t bytes, bool live, bool hidden) override {
        pieces.push_back({hidden ? "hidden" : "seen", offset, bytes, live});
    }
    void damaged(std::int64_t offset, std::int64_t bytes, const char* why) override {
        pieces.push_back({why, offset, bytes});
    }
    std::vector<Piece> pieces;
};

std::string describe(const std::vector<Piece>& pieces) {
    std::string s;
    for (const Piece& p : pieces) s += p.what + "@" + std::to_string(p.offset) + "+" + std::to_string(p.bytes) + " ";
    return s;
}

struct RecoveryCase {
    const char* name;
    std::function<SegmentWriter()> build;
    std::vector<Piece> pieces;
    std::int64_t visited;        // frames the walk visits, as without recovery
    std::int64_t hiddenFrames;
    std::int64_t hiddenLive;
};

constexpr std::int64_t kA = 569 + 20;  // one frame with a 20-byte body

SegmentWriter frames(int n) {
    SegmentWriter w;
    for (int i = 0; i < n; ++i) w.add(seededFrame(static_cast<std::uint8_t>(i), 0, 20));
    return w;
}

TEST(SegmentRecovery, PiecesTable) {
    const RecoveryCase cases[] = {
        {"CleanFileIsAllSeen", [] { return frames(2); }, {{"seen", 0, kA}, {"seen", kA, kA}}, 2, 0, 0},
        {"BadMagicHidesTheFramesBehindIt",
         [] {
             auto w = frames(4);
             w.setU32(SegmentWriter::magicAt(kA), 0);
             w.add(removedFrame(9, 20));
             return w;
         },
         {{"seen", 0, kA}, {"bad-magic", kA, kA}, {"hidden", 2 * kA, kA}, {"hidden", 3 * kA, kA},
          {"hidden", 4 * kA, kA, false}},
         1, 3, 2},
        {"FrameBeyondEndIsSeenByHostsButLeftOut",
         [] {
             auto w = frames(3);
             w.setU32(SegmentWriter::lengthAt(0), 90000);
             return w;
         },
         {{"frame-beyond-end", 0, kA}, {"hidden", kA, kA}, {"hidden", 2 * kA, kA}}, 1, 2, 2},
        {"LiveFrameTooShortToPeekIsDamagedWhileTheWalkGoesOn",
         [] {
             // A live frame of length 560 + 20 written as length 30: the walk goes on at
             // 39, inside its header, where it meets no magic.
             auto w = frames(3);
             w.setU32(SegmentWriter::lengthAt(0), 30);
             return w;
         },
         {{"frame-too-short", 0, 39}, {"bad-magic", 39, kA - 39}, {"hidden", kA, kA}, {"hidden", 2 * kA, kA}}, 1, 2,
         2},
        {"RemovedShortFrameIsCopiedAsTheWalkSawIt",
         [] {
             // A removed frame of length 0: nine bytes, then the next frame.
             SegmentWriter w;
             w.addRaw(testing::frameHeaderBytes(1, 0));
             w.add(seededFrame(1, 0, 20));
             return w;
         },
         {{"seen", 0, 9, false}, {"seen", 9, kA}}, 2, 0, 0},
        {"DamageInTheHiddenPartIsNamedByTheChainRule",
         [] {
             auto w = frames(5);
             w.setU32(SegmentWriter::magicAt(kA), 0);
             w.setU32(SegmentWriter::bodyLengthAt(3 * kA), 3);
             return w;
         },
         {{"seen", 0, kA}, {"bad-magic", kA, kA}, {"hidden", 2 * kA, kA}, {"body-length-mismatch", 3 * kA, kA},
          {"hidden", 4 * kA, kA}},
         1, 2, 2},
        {"CutLastFrameLeavesNothingToRecover",
         [] {
             auto w = frames(2);
             w.truncateTo(static_cast<std::size_t>(kA) + 100);
             return w;
         },
         {{"seen", 0, kA}, {"frame-beyond-end", kA, 100}}, 2, 0, 0},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        QueueDir dir;
        const SegmentWriter w = c.build();
        const auto path = dir.write(4, w).string();
        FileHandle file = FileHandle::openExisting(path, FileHandle::Access::Read);
        ASSERT_TRUE(file.isOpen());
        SegmentReader reader;
        RecordingReporter withRecovery, walkOnly;
        std::vector<std::int64_t> visits, plainVisits;
        PieceRecorder recorder;
        const SegmentRecovery r = recoverSegment(file, path, 4, reader, withRecovery,
                                                 [&](const WalkedFrame& f) { visits.push_back(f.offset); }, &recorder);
        EXPECT_EQ(recorder.pieces, c.pieces) << describe(recorder.pieces);
        EXPECT_EQ(r.walk.frames, c.visited);
        EXPECT_EQ(r.hidden.frames, c.hiddenFrames);
        EXPECT_EQ(r.hidden.liveFrames, c.hiddenLive);

        // The walk is the one hosts get: the same visits and reports as without recovery.
        const WalkResult plain = walkSegment(file, path, 4, reader, walkOnly,
                                             [&](const WalkedFrame& f) { plainVisits.push_back(f.offset); });
        EXPECT_EQ(visits, plainVisits);
        ASSERT_EQ(withRecovery.damages.size(), walkOnly.damages.size());
        for (std::size_t i = 0; i < walkOnly.damages.size(); ++i) {
            EXPECT_EQ(withRecovery.damages[i].offset, walkOnly.damages[i].offset);
            EXPECT_EQ(withRecovery.damages[i].kind, walkOnly.damages[i].kind);
        }
        EXPECT_EQ(r.walk.stopOffset, plain.stopOffset);

        // Without a sink the counts are the same.
        RecordingReporter quiet;
        const SegmentRecovery counts = recoverSegment(file, path, 4, reader, quiet, [](const WalkedFrame&) {}, nullptr);
        EXPECT_EQ(counts.hidden.frames, r.hidden.frames);
        EXPECT_EQ(counts.hidden.liveBytes, r.hidden.liveBytes);

        std::int64_t at = 0;
        for (const Piece& p : recorder.pieces) {
            EXPECT_EQ(p.offset, at);
            at += p.bytes;
        }
        EXPECT_EQ(at, static_cast<std::int64_t>(w.size()));
    }
}

}  // namespace
}  // namespace tavorne
