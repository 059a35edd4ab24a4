// The soak: 16 threads peek a 10,000-message queue a million times in all (set
// TAVORNE_SOAK_PEEKS for another total), the way TavPeek does it, with the handle-id
// counter started just below its wrap. Every answer must equal what one thread saw
// peeking each position once; afterwards the handle registry and the cursor table are
// back to their sizes, the id counter has wrapped, and the heap has not grown.
#include <gtest/gtest.h>

#include <cstddef>

#include "Sanitizers.h"
#ifdef TAVORNE_SANITIZED
// From the sanitizer runtime (declared here: not every compiler ships its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "HardeningSupport.h"
#include "QStorageTestAccess.h"
#include "SegmentWriter.h"

namespace tavorne::hardening {
namespace {

using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;

constexpr std::int32_t kMessages = 10000;
constexpr std::int32_t kSegments = 4;
constexpr int kThreads = 16;
constexpr std::size_t kMaxBody = 64;

std::size_t heapInUse() {
#ifdef TAVORNE_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    return testing::heapBytesInUse();
#endif
}

std::uint64_t peeksWanted() {
    const char* s = std::getenv("TAVORNE_SOAK_PEEKS");
    if (s == nullptr || *s == '\0') return 1000000;
    return std::strtoull(s, nullptr, 10);
}

class NoReporter final : public DamageReporter {
public:
    void report(const Damage&) override {}
};

std::uint32_t nextRandom(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

TEST(Soak, SixteenThreadsPeekAMillionTimesLikeOneThread) {
    QueueDir dir;
    std::uint32_t rng = 12345;
    for (std::int32_t s = 0; s < kSegments; ++s) {
        SegmentWriter w;
        for (std::int32_t i = 0; i < kMessages / kSegments; ++i) {
            const std::int32_t m = s * (kMessages / kSegments) + i;
            FrameSpec f;
            f.priority = static_cast<std::int8_t>(static_cast<int>(nextRandom(rng) % 5) - 2);
            f.firstGuid = testing::makeGuid(static_cast<std::uint8_t>(m));
            f.secondGuid = testing::makeGuid(static_cast<std::uint8_t>(m >> 8));
            f.timestamp = 1600000000 + m;
            f.label = "soak-" + std::to_string(m);
            f.body = testing::makeBody(static_cast<std::size_t>(m) % (kMaxBody + 1), static_cast<std::uint32_t>(m));
            w.add(f);
        }
        dir.write(s + 1, w);
    }

    NoReporter reporter;
    auto storage = openQueue(dir.str(), reporter);
    ASSERT_EQ(storage->index().count(), kMessages);

    // One thread, every position once, with the body.
    std::vector<PeekOutcome> reference;
    reference.reserve(kMessages);
    for (std::int32_t n = 0; n < kMessages; ++n) {
        reference.push_back(peekOnce(*storage, n, true, kMaxBody));
        ASSERT_EQ(reference.back().rc, 0) << "position " << n;
    }
    // Without the body the record is the same and the buffer untouched.
    const PeekOutcome headerOnly = peekOnce(*storage, 17, false, kMaxBody);
    ASSERT_EQ(std::memcmp(&headerOnly.result, &reference[17].result, sizeof(PeekResult)), 0);

    const std::uint64_t total = peeksWanted();
    const std::uint64_t perThread = total / kThreads;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::uint64_t> ends{0};
    const auto worker = [&](std::uint32_t seed, std::uint64_t count) {
        std::uint32_t state = seed;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint32_t r = nextRandom(state);
            const bool withBody = (r & 1) != 0;
            if (r % 97 == 0) {
                // Past the end: QERR_END_OF_QUEUE, nothing written.
                const PeekOutcome o = peekOnce(*storage, kMessages + static_cast<std::int32_t>(r % 5), withBody, 0);
                if (o.rc != QERR_END_OF_QUEUE || !o.recordUntouched()) ++mismatches;
                ++ends;
            } else {
                const auto n = static_cast<std::int32_t>(r % kMessages);
                const PeekOutcome o = peekOnce(*storage, n, withBody, kMaxBody);
                const PeekOutcome& want = reference[static_cast<std::size_t>(n)];
                const bool same = o.rc == 0 && std::memcmp(&o.result, &want.result, sizeof(PeekResult)) == 0 &&
                                  (withBody ? o.body == want.body : o.bodyUntouched());
                if (!same) ++mismatches;
            }
            ++done;
        }
    };
    const auto runThreads = [&](std::uint64_t each, std::uint32_t seedBase) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, seedBase + static_cast<std::uint32_t>(t), each);
        for (auto& th : threads) th.join();
    };

    // A short warm-up, so that the allocator's per-thread state exists before measuring.
    runThreads(64, 1000);
    MessageIndex& index = QStorageTestAccess::index(*storage);
    const std::size_t registry = index.registrySize();
    const std::size_t heapBefore = heapInUse();
    done = 0;
    ends = 0;

    // First half: the counter starts 5,000 below the largest signed id and runs past it
    // into the negative ids. Second half: it starts 5,000 below -1 and wraps through -1
    // (never handed out) and the ids still registered (head 1, end 3) back to the
    // positive ones. Each peek spends a few ids, so both wraps come within the first
    // few thousand peeks of their half.
    const std::int32_t firstStart = std::numeric_limits<std::int32_t>::max() - 5000;
    index.setNextHandleIdForTesting(firstStart);
    runThreads(perThread / 2, 1);
    const std::int32_t firstEnd = index.nextHandleId();
    EXPECT_LT(firstEnd, 0) << "the counter did not pass the largest signed id";
    EXPECT_EQ(index.registrySize(), registry);

    const std::int32_t secondStart = -5000;
    index.setNextHandleIdForTesting(secondStart);
    runThreads(perThread - perThread / 2, 101);
    const std::int32_t secondEnd = index.nextHandleId();
    EXPECT_GE(secondEnd, 0) << "the counter did not wrap through -1";

    const std::size_t heapAfter = heapInUse();
    EXPECT_EQ(done.load(), perThread * kThreads);
    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_GT(ends.load(), 0u);
    EXPECT_EQ(index.registrySize(), registry);
    EXPECT_TRUE(storage->cursors().cursors().empty());
    for (std::int32_t n : {0, kMessages / 2, kMessages - 1}) {
        EXPECT_TRUE(peekOnce(*storage, n, true, kMaxBody).sameAs(reference[static_cast<std::size_t>(n)]));
    }
    // Memory flat: the heap in use after a million peeks is what it was before them.
    const auto growth = static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore);
    EXPECT_LT(growth, 256 * 1024) << "heap grew by " << growth << " bytes";
    std::printf("[ figures  ] soak: %d threads, %llu peeks (%llu past the end), heap %zu -> %zu bytes, "
                "handle ids %d -> %d and %d -> %d\n",
                kThreads, static_cast<unsigned long long>(done.load()), static_cast<unsigned long long>(ends.load()),
                heapBefore, heapAfter, firstStart, firstEnd, secondStart, secondEnd);
}

}  // namespace
}  // namespace tavorne::hardening
