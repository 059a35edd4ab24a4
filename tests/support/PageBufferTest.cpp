// PageBuffer: growth keeps the bytes, capacity in whole pages and doubling, shrinking,
// huge sizes, moves, growth that the system refuses, and (on Linux) small pages only.
#include "support/PageBuffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tavorne {
namespace {

// On its own, i * 131 cut to a byte repeats every 256 positions, so data displaced by a whole page
// would look right. The i >> 9 term changes every 512 bytes and exposes that: position 0 gives 0,
// position 512 gives 0 ^ 1 = 1.
unsigned char patternAt(std::size_t i) {
    return static_cast<unsigned char>((i * 131) ^ (i >> 9));
}

// True when [from, to) of `buffer` holds the pattern; reports the first difference.
::testing::AssertionResult holdsPattern(const PageBuffer& buffer, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (buffer.data()[i] != patternAt(i)) {
            return ::testing::AssertionFailure() << "byte " << i << " is " << int{buffer.data()[i]};
        }
    }
    return ::testing::AssertionSuccess();
}

// Appends until the size reaches `bytes`, at most `piece` at a time. Bytes already present count,
// so a second call continues the pattern where the first ended. A failed ASSERT leaves only this
// helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
void appendPattern(PageBuffer& buffer, std::size_t bytes, std::size_t piece) {
    std::vector<unsigned char> chunk(piece);
    while (buffer.size() < bytes) {
        const std::size_t at = buffer.size();
        // The last piece is cut to what is missing: 12305 bytes in pieces of 1000 end with one of
        // 305.
        const std::size_t n = std::min(piece, bytes - at);
        for (std::size_t i = 0; i < n; ++i) chunk[i] = patternAt(at + i);
        ASSERT_TRUE(buffer.append(chunk.data(), n)) << "at " << at;
    }
}

TEST(PageBuffer, EmptyBufferHoldsNoMapping) {
    PageBuffer buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0U);
    EXPECT_EQ(buffer.capacity(), 0U);
    // Shrinking, reserving 0 and appending 0 bytes are all valid on an empty buffer and must not
    // create a mapping, so data() is still null at the end.
    buffer.shrinkToFit();
    EXPECT_EQ(buffer.capacity(), 0U);
    EXPECT_TRUE(buffer.reserve(0));
    const unsigned char byte = 1;
    EXPECT_TRUE(buffer.append(&byte, 0));
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(PageBuffer, FirstGrowthMapsOnePageForASmallSize) {
    PageBuffer buffer;
    const unsigned char byte = 7;
    ASSERT_TRUE(buffer.append(&byte, 1));
    EXPECT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 1U);
    // Capacity counts whole pages, so a single byte already takes one.
    EXPECT_EQ(buffer.capacity(), PageBuffer::pageSize());
    EXPECT_EQ(buffer.data()[0], 7);
}

TEST(PageBuffer, GrowthKeepsEveryByteAndAtLeastDoubles) {
    PageBuffer buffer;
    std::size_t lastCapacity = 0;
    std::vector<unsigned char> piece(60);
    // Pieces of 60 do not divide a page, so growth happens in the middle of a piece: with
    // 4096-byte pages, 68 appends fill 4080 bytes and the 69th crosses the boundary.
    for (std::size_t at = 0; at < (std::size_t{3} << 20); at += piece.size()) {
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = patternAt(at + i);
        ASSERT_TRUE(buffer.append(piece.data(), piece.size()));
        // A changed capacity marks a growth, the moment when bytes could be lost, so the full
        // comparison runs then and not after every append. The first growth starts from 0, where
        // doubling has no meaning.
        if (buffer.capacity() != lastCapacity) {
            EXPECT_EQ(buffer.capacity() % PageBuffer::pageSize(), 0U);
            if (lastCapacity != 0) {
                EXPECT_GE(buffer.capacity(), 2 * lastCapacity);
            }
            ASSERT_TRUE(holdsPattern(buffer, 0, buffer.size()));
            lastCapacity = buffer.capacity();
        }
    }
    EXPECT_TRUE(holdsPattern(buffer, 0, buffer.size()));
}

TEST(PageBuffer, ReserveRoundsUpToPagesAndKeepsTheSize) {
    PageBuffer buffer;
    ASSERT_NO_FATAL_FAILURE(appendPattern(buffer, 100, 100));
    const std::size_t page = PageBuffer::pageSize();
    // Five pages and one byte round up to six. That is more than twice the single page held so
    // far, so the rounding and not the doubling decides the result.
    ASSERT_TRUE(buffer.reserve(5 * page + 1));
    EXPECT_EQ(buffer.capacity(), 6 * page);
    EXPECT_EQ(buffer.size(), 100U);
    EXPECT_TRUE(holdsPattern(buffer, 0, 100));
    // Within the capacity nothing moves.
    const unsigned char* before = buffer.data();
    EXPECT_TRUE(buffer.reserve(6 * page));
    EXPECT_EQ(buffer.data(), before);
    EXPECT_EQ(buffer.capacity(), 6 * page);
}

TEST(PageBuffer, ResizeSetsTheSizeAndFreshBytesAreZero) {
    PageBuffer buffer;
    ASSERT_TRUE(buffer.resize(10000));
    EXPECT_EQ(buffer.size(), 10000U);
    EXPECT_GE(buffer.capacity(), 10000U);
    for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer.data()[i], 0) << i;
    buffer.data()[9999] = 42;
    // A smaller size leaves the bytes beyond it in place, so growing back brings up the old 42.
    // Zeros can be expected only from bytes that were never written.
    ASSERT_TRUE(buffer.resize(20));
    EXPECT_EQ(buffer.size(), 20U);
    ASSERT_TRUE(buffer.resize(10000));
    EXPECT_EQ(buffer.data()[9999], 42);  // the bytes stay where they were
}

TEST(PageBuffer, ShrinkToFitKeepsTheBytesInWholePages) {
    PageBuffer buffer;
    // Three pages and 17 bytes need a fourth page, so trimming the larger reservation has to stop
    // at 4.
    ASSERT_NO_FATAL_FAILURE(appendPattern(buffer, 3 * PageBuffer::pageSize() + 17, 1000));
    ASSERT_TRUE(buffer.reserve(64 * PageBuffer::pageSize()));
    buffer.shrinkToFit();
    EXPECT_EQ(buffer.capacity(), 4 * PageBuffer::pageSize());
    EXPECT_EQ(buffer.size(), 3 * PageBuffer::pageSize() + 17);
    EXPECT_TRUE(holdsPattern(buffer, 0, buffer.size()));
    // And it grows again afterwards.
    ASSERT_NO_FATAL_FAILURE(appendPattern(buffer, 20 * PageBuffer::pageSize(), 4096));
    EXPECT_TRUE(holdsPattern(buffer, 0, buffer.size()));
}

TEST(PageBuffer, ShrinkingAnEmptyBufferReleasesItsMapping) {
    PageBuffer buffer;
    ASSERT_TRUE(buffer.reserve(100000));
    // reserve left the size at 0, so there is nothing to keep: the mapping goes, data() is null
    // again, and the next append has to start from nothing.
    buffer.shrinkToFit();
    EXPECT_EQ(buffer.capacity(), 0U);
    EXPECT_EQ(buffer.data(), nullptr);
    const unsigned char byte = 1;
    EXPECT_TRUE(buffer.append(&byte, 1));
    EXPECT_EQ(buffer.data()[0], 1);
}

TEST(PageBuffer, LargeSizesKeepTheirBytes) {
    // Tens of MiB, through several growths, then trimmed.
    PageBuffer buffer;
    // The odd 12345 puts the end inside a page, so the trimmed capacity exceeds the total by less
    // than one page.
    const std::size_t total = (std::size_t{40} << 20) + 12345;
    ASSERT_NO_FATAL_FAILURE(appendPattern(buffer, total, std::size_t{1} << 20));
    EXPECT_GE(buffer.capacity(), total);
    EXPECT_TRUE(holdsPattern(buffer, 0, buffer.size()));
    buffer.shrinkToFit();
    EXPECT_LT(buffer.capacity(), total + PageBuffer::pageSize());
    EXPECT_TRUE(holdsPattern(buffer, 0, total));
}

#if defined(__linux__)
// The flags the kernel lists for the mapping that holds `at` ("VmFlags: rd wr ... nh" in
// /proc/self/smaps), each between spaces; empty when no mapping holds it.
std::string mappingFlagsOf(const void* at) {
    std::ifstream smaps("/proc/self/smaps");
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    bool holds = false;
    std::string line;
    while (std::getline(smaps, line)) {
        // A mapping starts with a line such as "7f00-7f80 rw-p", read here as hex number, dash,
        // hex number. Detail lines such as "Size:" do not parse that way and fall through to the
        // flag check.
        std::istringstream range(line);
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            // Set anew at each mapping's first line, so a later VmFlags line is matched to the
            // mapping it belongs to. The upper end is exclusive, since the next mapping may begin
            // there.
            holds = address >= from && address < to;
        } else if (holds && line.rfind("VmFlags:", 0) == 0) {
            // Dropping the 8 characters of "VmFlags:" leaves the space after it, and the added
            // space closes the end, so a search for " nh " matches a whole flag even in first or
            // last place.
            return line.substr(8) + " ";
        }
    }
    return {};
}

TEST(PageBuffer, LargeBuffersKeepToSmallPages) {
    // Whatever the system's huge-page policy, the mapping is advised against huge pages
    // ("nh") and never for them ("hg"), as it is first mapped and after it grew and moved.
    PageBuffer buffer;
    ASSERT_TRUE(buffer.resize(std::size_t{8} << 20));
    std::string flags = mappingFlagsOf(buffer.data());
    ASSERT_FALSE(flags.empty()) << "no mapping listed for the buffer";
    EXPECT_NE(flags.find(" nh "), std::string::npos) << flags;
    EXPECT_EQ(flags.find(" hg "), std::string::npos) << flags;

    // A marker in the last of the 8 MiB, to show that the growth to 200 MiB carries the content
    // along.
    buffer.data()[buffer.size() - 1] = 7;
    ASSERT_TRUE(buffer.reserve(std::size_t{200} << 20));
    EXPECT_EQ(buffer.data()[(std::size_t{8} << 20) - 1], 7);
    // Asks about the last byte of the capacity, which lies in the part that growth added;
    // different flags there would otherwise go unnoticed.
    flags = mappingFlagsOf(buffer.data() + buffer.capacity() - 1);
    EXPECT_NE(flags.find(" nh "), std::string::npos) << flags;
    EXPECT_EQ(flags.find(" hg "), std::string::npos) << flags;
}
#endif

TEST(PageBuffer, MovesHandTheMappingOver) {
    PageBuffer a;
    ASSERT_NO_FATAL_FAILURE(appendPattern(a, 5000, 5000));
    const unsigned char* mapping = a.data();
    // The equal pointer below shows that the mapping itself changes hands, with no copy of the
    // bytes.
    PageBuffer b(std::move(a));
    EXPECT_EQ(b.data(), mapping);
    EXPECT_EQ(b.size(), 5000U);
    EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
    EXPECT_EQ(a.size(), 0U);
    EXPECT_EQ(a.capacity(), 0U);

    PageBuffer c;
    ASSERT_NO_FATAL_FAILURE(appendPattern(c, 100, 100));
    // The target already owns a mapping of its own here, unlike in the move construction above;
    // afterwards it must show the one that came from a, and b must be empty.
    c = std::move(b);
    EXPECT_EQ(c.data(), mapping);
    EXPECT_TRUE(holdsPattern(c, 0, 5000));
    EXPECT_EQ(b.capacity(), 0U);  // NOLINT(bugprone-use-after-move)
}

TEST(PageBuffer, RefusedGrowthChangesNothing) {
    PageBuffer buffer;
    ASSERT_NO_FATAL_FAILURE(appendPattern(buffer, 300, 300));
    const unsigned char* before = buffer.data();
    const std::size_t capacity = buffer.capacity();
    const unsigned char byte = 0;
    // More than the address space can hold, a size that cannot be rounded to pages,
    // and an append whose end wraps around.
    EXPECT_FALSE(buffer.reserve(std::numeric_limits<std::size_t>::max() / 2));
    EXPECT_FALSE(buffer.reserve(std::numeric_limits<std::size_t>::max()));
    EXPECT_FALSE(buffer.resize(std::numeric_limits<std::size_t>::max() - 5));
    // 300 + (max - 100) wraps around to 199, which would seem to fit the capacity. The overflow
    // has to be noticed before any copying, because only one source byte exists.
    EXPECT_FALSE(buffer.append(&byte, std::numeric_limits<std::size_t>::max() - 100));
    EXPECT_EQ(buffer.data(), before);
    EXPECT_EQ(buffer.capacity(), capacity);
    EXPECT_EQ(buffer.size(), 300U);
    EXPECT_TRUE(holdsPattern(buffer, 0, 300));

    PageBuffer empty;
    // A first growth has no old mapping to fall back on, so a refusal must leave the buffer as
    // empty as it was.
    EXPECT_FALSE(empty.reserve(std::numeric_limits<std::size_t>::max() / 2));
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.capacity(), 0U);
}

}  // namespace
}  // namespace tavorne
