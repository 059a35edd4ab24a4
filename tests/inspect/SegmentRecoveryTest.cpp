// Recovering one segment file: the walk's frames as hosts see them, the frames hidden
// behind the damage that ended the walk, and the damaged regions between them, tiling
// the file; the walk's own visits and damage reports are unchanged.
#include "inspect/SegmentRecovery.h"

#include <gtest/gtest.h>

#include <filesystem>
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
        {"RemovedFrameWithANegativeLengthIsDamaged",
         [] {
             // Its length of -3 sends the walk 6 bytes on, into its own frame header.
             SegmentWriter w;
             w.addRaw(testing::frameHeaderBytes(1, -3));
             w.add(seededFrame(1, 0, 20));
             return w;
         },
         {{"frame-too-short", 0, 6}, {"bad-magic", 6, 3}, {"hidden", 9, kA}}, 1, 1, 1},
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

// The kept frames of a file, written one after the other, make a file that walks to
// its end without damage and whose live frames are the kept live ones: for every cut
// of a small segment with a removed frame in it, and every flipped bit of the fields
// that shape the frames (each frame header and body length).
TEST(SegmentRecovery, KeptFramesOfEveryCutAndBitFlipMakeACleanFile) {
    SegmentWriter original;
    original.add(seededFrame(1, 0, 20));
    original.add(removedFrame(2, 7));
    original.add(seededFrame(3, 0, 0));
    original.add(seededFrame(4, 0, 33));

    class Kept final : public RecoverySink {
    public:
        void frame(std::int64_t offset, std::int64_t bytes, bool live, bool) override {
            pieces.emplace_back(offset, bytes);
            live_ += live ? 1 : 0;
        }
        void damaged(std::int64_t, std::int64_t, const char*) override {}
        std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
        std::int64_t live_ = 0;
    };

    QueueDir dir;
    SegmentReader reader;
    std::vector<std::vector<std::uint8_t>> variants;
    const std::vector<std::uint8_t>& bytes = original.bytes();
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) variants.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    for (const std::size_t frame : original.frameOffsets()) {
        for (std::size_t at = 0; at < 569; at = at + 1 == 9 ? 565 : at + 1) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                variants.push_back(bytes);
                variants.back()[frame + at] ^= static_cast<std::uint8_t>(1u << bit);
            }
        }
    }
    std::size_t failures = 0;
    for (std::size_t v = 0; v < variants.size() && failures < 5; ++v) {
        // A fresh name for every file: truncating and rewriting one costs a flush on some
        // file systems.
        const auto path = dir.writeFile(QueueDir::segmentName(static_cast<std::int64_t>(2 * v + 1)), variants[v]).string();
        FileHandle file = FileHandle::openExisting(path, FileHandle::Access::Read);
        Kept kept;
        RecordingReporter quiet;
        recoverSegment(file, path, 1, reader, quiet, [](const WalkedFrame&) {}, &kept);
        file.close();

        std::vector<std::uint8_t> copy;
        for (const auto& [offset, size] : kept.pieces) {
            const auto from = variants[v].begin() + static_cast<std::ptrdiff_t>(offset);
            copy.insert(copy.end(), from, from + static_cast<std::ptrdiff_t>(size));
        }
        const auto copyPath = dir.writeFile(QueueDir::segmentName(static_cast<std::int64_t>(2 * v + 2)), copy).string();
        RecordingReporter reporter;
        std::int64_t live = 0;
        bool shortLive = false;
        walkSegmentFile(copyPath, 2, reader, reporter, [&](const WalkedFrame& f) {
            if (!f.live) return;
            ++live;
            shortLive = shortLive || f.header.length < 560;
        });
        if (!reporter.damages.empty() || live != kept.live_ || shortLive) {
            ++failures;
            ADD_FAILURE() << "variant " << v << ": " << reporter.damages.size() << " damage(s) in the copy, " << live
                          << " live frames walked, " << kept.live_ << " kept" << (shortLive ? ", a short live frame" : "");
        }
        std::filesystem::remove(path);
        std::filesystem::remove(copyPath);
    }
}

}  // namespace
}  // namespace tavorne
