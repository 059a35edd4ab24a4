// A segment of three frames, cut at every byte and with every bit flipped once. Each case
// opens the queue, peeks every position with and without the body, and closes: nothing
// may crash, hang or trip a sanitizer, the message count stays between 0 and 3, and
// where the damage is known to spare a frame, that frame reads back exactly as before.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HardeningSupport.h"
#include "SegmentWriter.h"

namespace tavorne::hardening {
namespace {

using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;

constexpr std::size_t kFrames = 3;
constexpr std::size_t kPrefix = 9 + 42;   // what the scan must read to index a frame
constexpr std::size_t kHeaders = 9 + 560;  // what the peek must read for the header

struct Layout {
    SegmentWriter segment;
    std::vector<std::size_t> bodySizes;
    // Frame numbers in index order: priorities 1, 5, 1 give frame 1 first.
    std::vector<std::size_t> indexOrder{1, 0, 2};
};

Layout threeFrames() {
    Layout l;
    const std::int8_t priorities[kFrames] = {1, 5, 1};
    const std::size_t bodies[kFrames] = {10, 0, 40};
    for (std::size_t i = 0; i < kFrames; ++i) {
        FrameSpec f;
        f.priority = priorities[i];
        f.firstGuid = testing::makeGuid(static_cast<std::uint8_t>(16 * i + 1));
        f.secondGuid = testing::makeGuid(static_cast<std::uint8_t>(16 * i + 100));
        f.timestamp = 1700000000 + static_cast<std::int32_t>(i);
        f.int38 = static_cast<std::int32_t>(i);
        f.label = "frame-" + std::to_string(i);
        f.body = testing::makeBody(bodies[i], static_cast<std::uint32_t>(i + 7));
        l.segment.add(f);
        l.bodySizes.push_back(bodies[i]);
    }
    return l;
}

// Writes `segment` over the bytes of an existing file of the same size, in place: much
// cheaper than truncating and rewriting it for every one of thousands of cases.
void overwriteInPlace(const std::filesystem::path& path, const SegmentWriter& segment) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(segment.bytes().data()),
              static_cast<std::streamsize>(segment.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Everything one case gave: the count, the scan's findings, and per position the peek
// without the body and the peek with it.
struct CaseResult {
    std::int32_t count = 0;
    KeepingReporter reporter;
    std::vector<PeekOutcome> headers;
    std::vector<PeekOutcome> bodies;
};

// Opens `dir`, peeks every position both ways, checks what holds for every case, and
// closes. `fileSize` bounds the body buffer when a record reports more than the file holds.
void runCase(const QueueDir& dir, std::size_t fileSize, CaseResult& out) {
    auto storage = openQueue(dir.str(), out.reporter);
    out.count = storage->index().count();
    ASSERT_GE(out.count, 0);
    ASSERT_LE(out.count, static_cast<std::int32_t>(kFrames));
    const std::size_t registry = storage->index().registrySize();
    for (std::int32_t n = 0; n < out.count; ++n) {
        PeekOutcome header = peekOnce(*storage, n, false, 0);
        ASSERT_TRUE(header.rc == 0 || header.rc == QERR_IO) << "position " << n << " rc " << header.rc;
        if (header.rc != 0) {
            EXPECT_TRUE(header.recordUntouched());
        }
        const std::size_t buffer =
            header.rc == 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(header.reportedLength(), fileSize)) : 0;
        PeekOutcome body = peekOnce(*storage, n, true, buffer);
        ASSERT_TRUE(body.rc == 0 || body.rc == QERR_IO) << "position " << n << " rc " << body.rc;
        if (header.rc != 0) {
            EXPECT_EQ(body.rc, header.rc);
        }
        if (body.rc == 0) {
            EXPECT_EQ(std::memcmp(&body.result, &header.result, sizeof body.result), 0);
        } else {
            EXPECT_TRUE(body.recordUntouched());
            EXPECT_TRUE(body.bodyUntouched());
        }
        out.headers.push_back(std::move(header));
        out.bodies.push_back(std::move(body));
    }
    PeekOutcome end = peekOnce(*storage, out.count, true, 0);
    EXPECT_EQ(end.rc, QERR_END_OF_QUEUE);
    EXPECT_TRUE(end.recordUntouched());
    EXPECT_TRUE(storage->cursors().cursors().empty());
    EXPECT_EQ(storage->index().registrySize(), registry);
    // At most one line-worthy finding per file.
    EXPECT_LE(out.reporter.count(DamageKind::BadMagic) + out.reporter.count(DamageKind::ShortMessageHeader), 1u);
}

class ExhaustiveDamage : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write(1, layout_.segment);
        runCase(dir_, layout_.segment.size(), reference_);
        ASSERT_EQ(reference_.count, 3);
        for (std::size_t p = 0; p < kFrames; ++p) {
            ASSERT_EQ(reference_.headers[p].rc, 0);
            ASSERT_EQ(reference_.bodies[p].rc, 0);
        }
    }

    // The reference outcome of frame `frame` (by file order).
    const PeekOutcome& referenceBody(std::size_t frame) const {
        for (std::size_t p = 0; p < kFrames; ++p) {
            if (layout_.indexOrder[p] == frame) return reference_.bodies[p];
        }
        return reference_.bodies[0];
    }

    Layout layout_ = threeFrames();
    QueueDir dir_;
    CaseResult reference_;
};

TEST_F(ExhaustiveDamage, TruncationAtEveryByteIndexesAndPeeksExactlyTheWholeParts) {
    const std::size_t size = layout_.segment.size();
    const auto& offsets = layout_.segment.frameOffsets();
    for (const std::size_t cut : exhaustivePositions(size)) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        SegmentWriter w = layout_.segment;
        w.truncateTo(cut);
        dir_.write(1, w);
        CaseResult r;
        runCase(dir_, cut, r);
        if (HasFatalFailure()) return;

        // A frame is indexed when its first 51 bytes are there; the walk stops at the first
        // frame that is not.
        std::vector<std::size_t> indexed;
        for (std::size_t p = 0; p < kFrames; ++p) {
            const std::size_t frame = layout_.indexOrder[p];
            if (offsets[frame] + kPrefix <= cut) indexed.push_back(frame);
        }
        ASSERT_EQ(r.count, static_cast<std::int32_t>(indexed.size()));
        for (std::size_t p = 0; p < indexed.size(); ++p) {
            const std::size_t frame = indexed[p];
            const bool headerWhole = offsets[frame] + kHeaders <= cut;
            const bool bodyWhole = offsets[frame] + kHeaders + layout_.bodySizes[frame] <= cut;
            EXPECT_EQ(r.headers[p].rc, headerWhole ? 0 : QERR_IO) << "frame " << frame;
            EXPECT_EQ(r.bodies[p].rc, bodyWhole ? 0 : QERR_IO) << "frame " << frame;
            if (bodyWhole) {
                EXPECT_TRUE(r.bodies[p].sameAs(referenceBody(frame))) << "frame " << frame;
            }
        }
        // A cut inside the 42 header bytes that the scan reads is the one reported cut.
        bool insidePrefix = false;
        for (std::size_t o : offsets) insidePrefix = insidePrefix || (cut >= o + 9 && cut < o + kPrefix);
        EXPECT_EQ(r.reporter.count(DamageKind::ShortMessageHeader), insidePrefix ? 1u : 0u);
        EXPECT_EQ(r.reporter.count(DamageKind::BadMagic), 0u);
    }
}

TEST_F(ExhaustiveDamage, EveryBitFlippedOnceStaysWithinTheFramesAndSparesTheOthers) {
    const std::size_t size = layout_.segment.size();
    const auto& offsets = layout_.segment.frameOffsets();
    const std::filesystem::path path = dir_.write(1, layout_.segment);
    std::size_t cases = 0;
    const std::vector<std::size_t> bytes = exhaustivePositions(size - 1);
    for (const std::size_t byte : bytes) {
        std::size_t frame = 0;
        while (frame + 1 < kFrames && offsets[frame + 1] <= byte) ++frame;
        const std::size_t at = byte - offsets[frame];  // offset within its frame
        for (unsigned bit = 0; bit < 8; ++bit, ++cases) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " bit " + std::to_string(bit));
            SegmentWriter w = layout_.segment;
            w.flipBit(byte, bit);
            overwriteInPlace(path, w);
            CaseResult r;
            runCase(dir_, size, r);
            if (HasFatalFailure()) return;

            if (at < 4) {
                // A wrong magic ends the walk at this frame, with its one line.
                EXPECT_EQ(r.count, static_cast<std::int32_t>(frame));
                EXPECT_EQ(r.reporter.count(DamageKind::BadMagic), 1u);
            } else if (at == 4) {
                // Any bit of the removed byte removes this frame and only this one.
                EXPECT_EQ(r.count, 2);
                for (const auto& o : r.bodies) EXPECT_EQ(o.rc, 0);
            } else if (at >= kPrefix && at < 9 + 556) {
                // Header bytes that neither the scan nor the length uses: every frame reads,
                // and every other frame reads exactly as before.
                ASSERT_EQ(r.count, 3);
                for (std::size_t p = 0; p < kFrames; ++p) {
                    EXPECT_EQ(r.bodies[p].rc, 0);
                    if (layout_.indexOrder[p] != frame) {
                        EXPECT_TRUE(r.bodies[p].sameAs(reference_.bodies[p]));
                    }
                }
            } else if (at >= 9 + 556 && at < kHeaders) {
                // The body length: every header still reads.
                ASSERT_EQ(r.count, 3);
                for (const auto& o : r.headers) EXPECT_EQ(o.rc, 0);
            } else if (at >= kHeaders) {
                // A body byte: everything reads; only that body differs, in that one bit.
                ASSERT_EQ(r.count, 3);
                for (std::size_t p = 0; p < kFrames; ++p) {
                    ASSERT_EQ(r.bodies[p].rc, 0);
                    EXPECT_EQ(std::memcmp(&r.bodies[p].result, &reference_.bodies[p].result, sizeof(PeekResult)), 0);
                    if (layout_.indexOrder[p] != frame) {
                        EXPECT_EQ(r.bodies[p].body, reference_.bodies[p].body);
                    } else {
                        std::vector<unsigned char> expected = reference_.bodies[p].body;
                        expected[at - kHeaders] = static_cast<unsigned char>(expected[at - kHeaders] ^ (1u << bit));
                        EXPECT_EQ(r.bodies[p].body, expected);
                    }
                }
            } else if (at >= 9) {
                // The indexed header bytes: the order may change, but every frame reads.
                ASSERT_EQ(r.count, 3);
                for (const auto& o : r.bodies) EXPECT_EQ(o.rc, 0);
            }
        }
    }
    EXPECT_EQ(cases, bytes.size() * 8);
}

}  // namespace
}  // namespace tavorne::hardening
