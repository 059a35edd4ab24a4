// PageFaultAhead: the helper makes pages present ahead of the published progress, no
// further than the window and the limit, never changes a byte, and stops on request.
// Where the platform runs no helper (start answers false), there is nothing to see.
#include "support/PageFaultAhead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/PageBuffer.h"

namespace tavorne {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kUnit = 64;  // bytes per unit in these tests

// Bytes of [at, at + bytes) held in memory: the pages that /proc/self/pagemap shows
// present (bit 63 of each page's 8-byte record); -1 where the system does not tell.
long long residentBytesIn(const unsigned char* at, std::size_t bytes) {
    // Unbuffered: the file answers only reads of whole 8-byte records.
    std::ifstream pagemap;
    pagemap.rdbuf()->pubsetbuf(nullptr, 0);
    pagemap.open("/proc/self/pagemap", std::ios::binary);
    if (!pagemap) return -1;
    const std::size_t page = PageBuffer::pageSize();
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(at) / page;
    std::vector<std::uint64_t> records((bytes + page - 1) / page);
    pagemap.seekg(static_cast<std::streamoff>(first * sizeof(std::uint64_t)));
    if (!pagemap.read(reinterpret_cast<char*>(records.data()),
                      static_cast<std::streamsize>(records.size() * sizeof(std::uint64_t)))) {
        return -1;
    }
    long long present = 0;
    for (const std::uint64_t record : records) present += (record >> 63) != 0 ? 1 : 0;
    return present * static_cast<long long>(page);
}

// Waits until the helper reports that it has covered `units` (it has nothing more to do
// up to there); false when it has not after a long while.
bool waitUntilCovered(const PageFaultAhead& ahead, std::size_t units) {
    for (int i = 0; i < 20000 && ahead.coveredUnits() < units; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ahead.coveredUnits() >= units;
}

struct Reserved {
    PageBuffer buffer;
    PageFaultAhead::Range range;
};

// A buffer of `bytes` reserved and never written (address space only).
void reserve(Reserved& r, std::size_t bytes) {
    ASSERT_TRUE(r.buffer.reserve(bytes));
    r.range = {r.buffer.data(), r.buffer.capacity(), kUnit};
}

TEST(PageFaultAhead, PagesAheadOfTheProgressWithinTheWindowOnly) {
    Reserved r;
    ASSERT_NO_FATAL_FAILURE(reserve(r, 64 * kMiB));
    const long long before = residentBytesIn(r.buffer.data(), r.buffer.capacity());
    if (before < 0) GTEST_SKIP() << "the system does not tell which pages are present";
    const auto page = static_cast<long long>(PageBuffer::pageSize());
    PageFaultAhead ahead;
    const std::size_t window = kMiB / kUnit;  // 1 MiB of units
    if (!ahead.start(&r.range, 1, 0, window, SIZE_MAX)) GTEST_SKIP() << "no helper on this platform";
    EXPECT_TRUE(ahead.running());
    ASSERT_TRUE(waitUntilCovered(ahead, window));
    long long grown = residentBytesIn(r.buffer.data(), r.buffer.capacity()) - before;
    EXPECT_GE(grown, static_cast<long long>(kMiB));
    EXPECT_LE(grown, static_cast<long long>(kMiB) + page);

    // The owner moves on by 3 MiB of units without writing: the window moves with it,
    // and the pages behind the progress are the owner's to fault.
    ahead.advance(3 * window);
    ASSERT_TRUE(waitUntilCovered(ahead, 4 * window));
    grown = residentBytesIn(r.buffer.data(), r.buffer.capacity()) - before;
    EXPECT_GE(grown, static_cast<long long>(2 * kMiB));
    EXPECT_LE(grown, static_cast<long long>(2 * kMiB) + page);
    ahead.stop();
    EXPECT_FALSE(ahead.running());
}

TEST(PageFaultAhead, TheLimitHoldsWhateverTheWindow) {
    Reserved r;
    ASSERT_NO_FATAL_FAILURE(reserve(r, 64 * kMiB));
    const long long before = residentBytesIn(r.buffer.data(), r.buffer.capacity());
    if (before < 0) GTEST_SKIP() << "the system does not tell which pages are present";
    PageFaultAhead ahead;
    // A window over the whole range, but the owner expects only 1000 units.
    if (!ahead.start(&r.range, 1, 0, r.range.bytes / kUnit, 1000)) GTEST_SKIP() << "no helper on this platform";
    ASSERT_TRUE(waitUntilCovered(ahead, 1000));
    long long grown = residentBytesIn(r.buffer.data(), r.buffer.capacity()) - before;
    const auto page = static_cast<long long>(PageBuffer::pageSize());
    EXPECT_GE(grown, static_cast<long long>(1000 * kUnit));
    EXPECT_LE(grown, static_cast<long long>(1000 * kUnit) + page);
    // A larger limit lets it go on, up to there.
    ahead.limit(kMiB / kUnit);
    ASSERT_TRUE(waitUntilCovered(ahead, kMiB / kUnit));
    grown = residentBytesIn(r.buffer.data(), r.buffer.capacity()) - before;
    EXPECT_GE(grown, static_cast<long long>(kMiB));
    EXPECT_LE(grown, static_cast<long long>(kMiB) + page);
}

TEST(PageFaultAhead, BytesWrittenStayAndTheRestReadsZero) {
    // Two ranges at different units; the owner has written well past the progress it
    // published in the first, and the helper goes over those pages too.
    Reserved a;
    Reserved b;
    ASSERT_NO_FATAL_FAILURE(reserve(a, 8 * kMiB));
    ASSERT_NO_FATAL_FAILURE(reserve(b, kMiB));
    b.range.bytesPerUnit = 4;
    const std::size_t written = 3 * kMiB + 123;
    for (std::size_t i = 0; i < written; ++i) a.buffer.data()[i] = static_cast<unsigned char>(i * 7 + 1);
    const PageFaultAhead::Range ranges[] = {a.range, b.range};
    PageFaultAhead ahead;
    const std::size_t all = a.range.bytes / kUnit;
    if (!ahead.start(ranges, 2, 0, all, all)) GTEST_SKIP() << "no helper on this platform";
    ASSERT_TRUE(waitUntilCovered(ahead, all));
    ahead.stop();
    for (std::size_t i = 0; i < written; ++i) {
        ASSERT_EQ(a.buffer.data()[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
    }
    for (std::size_t i = written; i < a.range.bytes; ++i) ASSERT_EQ(a.buffer.data()[i], 0) << "byte " << i;
    for (std::size_t i = 0; i < b.range.bytes; ++i) ASSERT_EQ(b.buffer.data()[i], 0) << "byte " << i;
    const long long resident = residentBytesIn(b.buffer.data(), b.buffer.capacity());
    if (resident >= 0) {
        EXPECT_GE(resident, static_cast<long long>(all * 4));  // b's part of the window
    }
}

TEST(PageFaultAhead, NothingRunsWithoutARangeAndStopIsSafeAnyTime) {
    PageFaultAhead ahead;
    ahead.stop();
    EXPECT_FALSE(ahead.start(nullptr, 0, 0, 100, 100));
    const PageFaultAhead::Range empty{nullptr, 0, 64};
    EXPECT_FALSE(ahead.start(&empty, 1, 0, 100, 100));
    EXPECT_FALSE(ahead.running());
    Reserved r;
    ASSERT_NO_FATAL_FAILURE(reserve(r, kMiB));
    EXPECT_FALSE(ahead.start(&r.range, 1, 0, 0, 100));  // no window
    // Started twice: the first helper is stopped before the second runs; the
    // destructor stops the second.
    if (ahead.start(&r.range, 1, 0, 10, 10)) {
        EXPECT_TRUE(ahead.start(&r.range, 1, 0, 10, 20));
        EXPECT_TRUE(ahead.running());
    }
}

}  // namespace
}  // namespace tavorne
