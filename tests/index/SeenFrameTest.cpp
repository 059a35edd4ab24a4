// What an index entry keeps of the frame the scan saw, and which frames read back later
// match it: every body length exactly, every frame length exactly unless the stored
// body length disagrees with the frame by more than the exact range.
#include "index/SeenFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tavorne {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr auto kRange = static_cast<std::int32_t>(SeenFrame::kMaxExactDistance);

struct Pair {
    std::int32_t frameLength;
    std::int32_t bodyLength;
};

// Frames as the scan may meet them: written whole, with bodies that disagree with
// their frames by a little or a lot, at both ends of the range, negative values.
const Pair kSeen[] = {
    {560, 0},          {660, 100},        {560, -1},          {570, -2},         {570, 5000},
    {560 + kRange, 0}, {560, kRange},     {561 + kRange, 0},  {560, kRange + 1}, {1100, kMax},
    {kMax, kMax - 560}, {kMax, 0},        {-1, 100},          {kMin, kMin},      {0, 0},
    {559, 0},          {-2, -1},          {560 + 8388608, 0}, {560, kMin},       {kMax, kMin},
};

TEST(SeenFrame, TheFrameSeenMatchesItselfAndSurvivesTheEntry) {
    for (const Pair& p : kSeen) {
        SCOPED_TRACE(::testing::Message() << "length " << p.frameLength << ", body length " << p.bodyLength);
        const SeenFrame seen = SeenFrame::of(p.frameLength, p.bodyLength);
        EXPECT_TRUE(seen.seen());
        EXPECT_TRUE(seen.matches(p.frameLength, p.bodyLength));
        EXPECT_EQ(seen.bodyLength(), p.bodyLength);
        IndexEntry entry;
        entry.offset = 77;
        seen.storeIn(entry);
        EXPECT_EQ(SeenFrame::from(entry), seen);
        EXPECT_EQ(entry.offset, 77);
    }
}

TEST(SeenFrame, AnotherBodyLengthNeverMatches) {
    for (const Pair& p : kSeen) {
        SCOPED_TRACE(::testing::Message() << "length " << p.frameLength << ", body length " << p.bodyLength);
        const SeenFrame seen = SeenFrame::of(p.frameLength, p.bodyLength);
        for (const std::int64_t delta : {1, -1, 2, 1 << 23, -(1 << 23), 1 << 30}) {
            const auto other = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.bodyLength) +
                                                         static_cast<std::uint32_t>(delta));
            // The body grew or shrank, with the frame length as it was or moved along.
            EXPECT_FALSE(seen.matches(p.frameLength, other)) << other;
            const auto movedLength = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.frameLength) +
                                                               static_cast<std::uint32_t>(delta));
            EXPECT_FALSE(seen.matches(movedLength, other)) << other;
        }
    }
}

TEST(SeenFrame, AnotherFrameLengthDoesNotMatch) {
    for (const Pair& p : kSeen) {
        SCOPED_TRACE(::testing::Message() << "length " << p.frameLength << ", body length " << p.bodyLength);
        const SeenFrame seen = SeenFrame::of(p.frameLength, p.bodyLength);
        for (const std::int64_t delta : {1, -1, 9, 4096, -4096, 1 << 22, 3 << 21}) {
            const auto other = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.frameLength) +
                                                         static_cast<std::uint32_t>(delta));
            EXPECT_FALSE(seen.matches(other, p.bodyLength)) << other;
        }
    }
}

// The one blind spot: a frame whose body length disagrees with it by more than the
// exact range keeps only the low 23 bits of its length, so a change of its length by
// a multiple of 2^23 that keeps the disagreement goes unseen. The body length, which
// bounds what a peek copies, is still compared exactly.
TEST(SeenFrame, AFarOffFrameLengthIsKeptToItsLow23Bits) {
    const SeenFrame seen = SeenFrame::of(1100, kMax);
    EXPECT_TRUE(seen.matches(1100 + (1 << 23), kMax));
    EXPECT_FALSE(seen.matches(1101 + (1 << 23), kMax));
    // A frame of the same low bits whose length now fits its body length is another frame.
    const SeenFrame farOff = SeenFrame::of(560 + 100 + (1 << 23), 100);
    EXPECT_FALSE(farOff.matches(560 + 100, 100));
}

TEST(SeenFrame, NothingSeenMatchesNothing) {
    const IndexEntry entry;  // not built by the scan
    const SeenFrame nothing = SeenFrame::from(entry);
    EXPECT_FALSE(nothing.seen());
    EXPECT_EQ(nothing, SeenFrame());
    EXPECT_EQ(SeenFrame::cutBeforeBodyLength(), SeenFrame());
    for (const Pair& p : kSeen) EXPECT_FALSE(nothing.matches(p.frameLength, p.bodyLength));
    // The code that says "nothing" is no distance a frame can have.
    EXPECT_FALSE(nothing.matches(560 - (1 << 22), 0));
}

TEST(SeenFrame, TheEntryStaysWithinOneCacheLine) {
    EXPECT_EQ(sizeof(IndexEntry), 64u);
}

}  // namespace
}  // namespace tavorne
