/*
 * Checks a reader that serves views of a file at given offsets from a buffer. Most cases attach a
 * file, walk it forward with fetch and compare the views with the bytes written; others bound
 * readCalls and bytesRead to hold the reader to its policy of big blocks for short strides and
 * bare prefixes for long ones. The size of a view carries the outcome: the count asked for, less
 * near the end, 0 at or past the end, and -1 for an error.
 */
#include "storage/SegmentReader.h"

#include <limits>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "SegmentWriter.h"
#include "support/SegmentFormat.h"
#include "support/FileHandle.h"

namespace tavorne {
namespace {

using testing::QueueDir;

std::vector<std::uint8_t> patternBytes(std::size_t size) {
    return testing::makeBody(size, 7);
}

// Checks one fetch against the file's bytes.
void expectFetch(SegmentReader& reader, const std::vector<std::uint8_t>& bytes, std::int64_t offset,
                 std::size_t count) {
    const auto view = reader.fetch(offset, count);
    const auto size = static_cast<std::int64_t>(bytes.size());
    // The count is cut to what the file has left and never goes below 0. In a 100-byte file, 51
    // bytes at offset 60 give min(51, 40) = 40, and at offset 5000 the remainder of -4900 becomes
    // 0.
    const std::int64_t expected = std::max<std::int64_t>(0, std::min<std::int64_t>(static_cast<std::int64_t>(count), size - offset));
    ASSERT_EQ(view.size, expected) << "offset " << offset << " count " << count;
    // Past the end, bytes.data() + offset would lie outside the vector, so the contents are
    // compared only when something was returned.
    if (expected > 0) {
        ASSERT_EQ(std::memcmp(view.data, bytes.data() + offset, static_cast<std::size_t>(expected)), 0)
            << "offset " << offset;
    }
}

// Forward walks with strides from tiny to far beyond the buffer, over several buffer
// sizes: every fetch yields exactly the file's bytes, short only at the end.
TEST(SegmentReader, FetchesMatchTheFileForAnyStride) {
    QueueDir dir;
    // The odd 123 bytes keep the size from being a multiple of either buffer size, so the file's
    // tail never fills a whole block.
    const auto bytes = patternBytes(3 * 1024 * 1024 + 123);
    const auto path = dir.writeFile("data.q", bytes);
    auto file = FileHandle::openExisting(path.string(), FileHandle::Access::Read);
    ASSERT_TRUE(file.isOpen());

    // The fixed seed makes the walk repeatable, so a failing offset can be reproduced.
    std::mt19937 rng(42);
    for (std::size_t bufferSize : {std::size_t{16} << 10, std::size_t{1} << 20}) {
        SegmentReader reader(bufferSize);
        for (int pass = 0; pass < 6; ++pass) {
            // One reader serves all six passes. Attaching again lets each walk start over at
            // offset 0 after the previous one ended near the end of the file.
            reader.attach(file);
            // Passes alternate small, mixed and huge strides.
            std::uniform_int_distribution<std::int64_t> small(1, 900);
            std::uniform_int_distribution<std::int64_t> huge(9000, 300000);
            std::int64_t at = 0;
            // The limit lies 10 bytes beyond the file, so a walk may also fetch at or just past
            // the end.
            while (at < static_cast<std::int64_t>(bytes.size()) + 10) {
                const std::size_t count = 1 + rng() % 51;
                expectFetch(reader, bytes, at, count);
                // A failed ASSERT inside expectFetch returns from that helper only; without this
                // check the walk would go on and repeat the failure many times.
                if (::testing::Test::HasFatalFailure()) return;
                // Passes 0 and 3 take short steps only, passes 1 and 4 a long one about every
                // fourth time, and passes 2 and 5 long ones only.
                const bool longStep = pass % 3 == 2 || (pass % 3 == 1 && rng() % 4 == 0);
                at += longStep ? huge(rng) : small(rng);
            }
            reader.detach();
        }
    }
}

TEST(SegmentReader, EndOfFileGivesShortThenEmptyViews) {
    QueueDir dir;
    const auto bytes = patternBytes(100);
    const auto path = dir.writeFile("data.q", bytes);
    auto file = FileHandle::openExisting(path.string(), FileHandle::Access::Read);
    SegmentReader reader;
    reader.attach(file);
    expectFetch(reader, bytes, 0, 51);
    expectFetch(reader, bytes, 60, 51);   // 40 bytes left
    expectFetch(reader, bytes, 99, 51);   // 1 byte left
    expectFetch(reader, bytes, 100, 51);  // at the end
    expectFetch(reader, bytes, 5000, 51); // past it
    EXPECT_EQ(reader.readCalls(), 2);     // the first block covered all but the far offset
}

TEST(SegmentReader, BadArgumentsAndNoFileAreReadErrors) {
    QueueDir dir;
    const auto path = dir.writeFile("data.q", patternBytes(100));
    SegmentReader reader;
    // With no file the size is -1, not 0, so a caller can tell an error from the end of a file.
    EXPECT_EQ(reader.fetch(0, 9).size, -1);  // nothing attached
    auto file = FileHandle::openExisting(path.string(), FileHandle::Access::Read);
    reader.attach(file);
    EXPECT_EQ(reader.fetch(-1, 9).size, -1);
    EXPECT_EQ(reader.fetch(0, 0).size, -1);
    // The limit is inclusive: one byte more is refused, while kMaxFetch itself is accepted and
    // comes back short with the file's 100 bytes.
    EXPECT_EQ(reader.fetch(0, SegmentReader::kMaxFetch + 1).size, -1);
    EXPECT_EQ(reader.fetch(0, SegmentReader::kMaxFetch).size, 100);
    reader.detach();
    // The fetch before the detach had already read these bytes, yet they must not be served once
    // the file is gone.
    EXPECT_EQ(reader.fetch(0, 9).size, -1);
}

TEST(SegmentReader, AttachDropsTheBytesOfTheEarlierFile) {
    QueueDir dir;
    // Both files have the same length and are read at the same offset, so only the byte values can
    // reveal data left over from the first. The second attach also comes without a detach in
    // between.
    const std::vector<std::uint8_t> a(200, 0xAA), b(200, 0xBB);
    auto fa = FileHandle::openExisting(dir.writeFile("a.q", a).string(), FileHandle::Access::Read);
    auto fb = FileHandle::openExisting(dir.writeFile("b.q", b).string(), FileHandle::Access::Read);
    SegmentReader reader;
    reader.attach(fa);
    expectFetch(reader, a, 10, 20);
    reader.attach(fb);
    expectFetch(reader, b, 10, 20);
}

// Returning true makes the operation fail; operations other than reads go through.
struct FailReads {
    static bool hook(FileOp op, void*) { return op == FileOp::Read; }
};

TEST(SegmentReader, FailedReadIsReportedAndNotServedLater) {
    QueueDir dir;
    const auto bytes = patternBytes(1000);
    auto file = FileHandle::openExisting(dir.writeFile("a.q", bytes).string(), FileHandle::Access::Read);
    SegmentReader reader;
    reader.attach(file);
    // The hook is set after the file is open and removed right after one fetch, so exactly that
    // fetch fails and later reads work again.
    setFileFaultHook(&FailReads::hook, nullptr);
    const auto failed = reader.fetch(0, 51);
    setFileFaultHook(nullptr, nullptr);
    EXPECT_EQ(failed.size, -1);
    // A failed read must not leave its range marked as buffered, or this fetch would return bytes
    // that were never read.
    expectFetch(reader, bytes, 0, 51);  // the next fetch reads again
}

// Small frames are served from big blocks: a handful of reads for a 2 MiB walk.
TEST(SegmentReader, ShortStridesAreServedFromBlocks) {
    QueueDir dir;
    const auto bytes = patternBytes(2 * 1024 * 1024);
    auto file = FileHandle::openExisting(dir.writeFile("a.q", bytes).string(), FileHandle::Access::Read);
    SegmentReader reader;
    reader.attach(file);
    std::int64_t fetches = 0;
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(bytes.size()); at += 700, ++fetches) {
        ASSERT_EQ(reader.fetch(at, 51).size, std::min<std::int64_t>(51, static_cast<std::int64_t>(bytes.size()) - at));
    }
    // 2 MiB in steps of 700 is 2996 fetches. The check makes sure the bound on reads below is
    // tested against a long walk.
    EXPECT_GT(fetches, 2900);
    // Full blocks once grown from 64 KiB (a handful of doublings at most).
    EXPECT_LE(reader.readCalls(), static_cast<std::int64_t>(bytes.size() / reader.bufferSize()) + 6);
}

// Long frames are skipped without reading their bodies: after the first block, each
// frame costs one read of the bytes asked for.
TEST(SegmentReader, LongStridesReadOnlyThePrefix) {
    QueueDir dir;
    // The stride of 66105 bytes is just over 64 KiB, so the second frame already starts beyond the
    // first block.
    constexpr std::int64_t kStride = 65536 + 569;
    constexpr int kFrames = 64;
    const auto bytes = patternBytes(static_cast<std::size_t>(kStride * kFrames));
    auto file = FileHandle::openExisting(dir.writeFile("a.q", bytes).string(), FileHandle::Access::Read);
    SegmentReader reader;
    reader.attach(file);
    for (int i = 0; i < kFrames; ++i) expectFetch(reader, bytes, i * kStride, 51);
    // With a 64 KiB first block this allows 65536 + 64 * 51 = 68800 bytes, out of a file of more
    // than 4 million, so reading any bodies in bulk would break it.
    EXPECT_LE(reader.bytesRead(), static_cast<std::int64_t>(SegmentReader::kFirstBlockSize) + kFrames * 51);
    EXPECT_LE(reader.readCalls(), kFrames + 1);
}

// After long frames, short ones switch back to block reads.
TEST(SegmentReader, ShortStridesAfterLongOnesGrowBackToBlocks) {
    QueueDir dir;
    const auto bytes = patternBytes(8 * 1024 * 1024);
    auto file = FileHandle::openExisting(dir.writeFile("a.q", bytes).string(), FileHandle::Access::Read);
    SegmentReader reader;
    reader.attach(file);
    std::int64_t at = 0;
    for (int i = 0; i < 20; ++i, at += 100000) expectFetch(reader, bytes, at, 51);
    // The counter runs on from the long strides, so it is noted here and subtracted below to judge
    // the short ones alone.
    const std::int64_t callsAfterLong = reader.readCalls();
    int fetches = 0;
    for (; at < static_cast<std::int64_t>(bytes.size()); at += 600, ++fetches) {
        ASSERT_GT(reader.fetch(at, 51).size, 0);
    }
    EXPECT_GT(fetches, 9000);
    // The short walk starts at 2000000 and covers the remaining 6388608 bytes, which is 10648
    // fetches of stride 600.
    const auto span = static_cast<std::int64_t>(bytes.size()) - 20 * 100000;
    EXPECT_LE(reader.readCalls() - callsAfterLong, span / static_cast<std::int64_t>(reader.bufferSize()) + 6);
}

}  // namespace
}  // namespace tavorne

// Rounding the largest size_t up, or adding to it, would wrap round to a tiny value. The size must
// land between 16 KiB and 64 MiB instead.
TEST(SegmentReader, HugeRequestedBufferIsClampedInsteadOfWrappingToNothing) {
    tavorne::SegmentReader reader(std::numeric_limits<std::size_t>::max());
    EXPECT_GE(reader.bufferSize(), std::size_t{16} << 10);
    EXPECT_LE(reader.bufferSize(), std::size_t{64} << 20);
}
