// Peeks from several threads at once: the storage's lock covers the cursor, handle and
// index work only, so a peek that is reading its file does not keep other threads from
// the storage; the one diagnostic line of a peek comes out whole however many threads
// write it at once; and peeks that race each other, and cursor operations among them,
// spend the same ids and give the same results as the same work done on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/PeekVerdict.h"
#include "BoundedWait.h"
#include "CursorState.h"
#include "ScanTestSupport.h"
#include "SegmentWriter.h"
#include "storage/PeekSequence.h"
#include "storage/StorageOpener.h"
#include "support/FileHandle.h"
#include "tavorne/tavorne.h"

namespace tavorne {
namespace {

using testing::cursorState;
using testing::headerBytes;
using testing::peekByFourOperations;
using testing::QueueDir;
using testing::RecordingReporter;
using testing::SegmentWriter;
using testing::seededFrame;

// A read that waits, inside the file work of a peek, until the test lets it go.
struct HeldRead {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};

    static bool hook(FileOp op, void* context) {
        auto* self = static_cast<HeldRead*>(context);
        if (op == FileOp::Read && !self->entered.exchange(true)) {
            testing::waitUntil([&] { return self->release.load(); });
        }
        return false;  // no fault: the read goes on
    }
};

// Removes the hook however the test ends.
struct HookScope {
    explicit HookScope(HeldRead& held) { setFileFaultHook(&HeldRead::hook, &held); }
    ~HookScope() { setFileFaultHook(nullptr, nullptr); }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

TEST(PeekConcurrency, AReadingPeekLeavesTheStorageToOtherThreads) {
    const QueueDir dir;
    SegmentWriter w;
    w.add(seededFrame(1, 0, 100));
    w.add(seededFrame(2, 0, 100));
    dir.write(1, w);
    RecordingReporter reporter;
    const auto storage = openStorage(dir.str().c_str(), reporter);
    ASSERT_EQ(storage->index().count(), 2);

    HeldRead held;
    std::int32_t readerCode = -1;
    std::atomic<bool> othersDone{false};
    std::int32_t otherCode = -1;
    {
        const HookScope scope(held);
        std::thread reader([&] {
            PeekedMessage message;
            readerCode = peekResult(peekAtPosition(*storage, 0, true, message));
        });
        ASSERT_TRUE(testing::waitUntil([&] { return held.entered.load(); }));
        // While the first peek is inside its read: a cursor made, advanced and deleted,
        // each taking the lock.
        std::thread other([&] {
            std::int32_t id = -1;
            storage->createCursor(id);
            otherCode = storage->advanceCursor(id, 1);
            storage->deleteCursor(id);
            othersDone = true;
        });
        const bool ranAlongside = testing::waitUntil([&] { return othersDone.load(); });
        held.release = true;
        reader.join();
        other.join();
        EXPECT_TRUE(ranAlongside) << "the cursor operations waited for another peek's file read";
    }
    EXPECT_EQ(readerCode, TAV_OK);
    EXPECT_EQ(otherCode, TAV_OK);
    EXPECT_EQ(storage->cursors().size(), 0u);
}

TEST(PeekConcurrency, WeirdBodyLinesFromManyThreadsStayWhole) {
    const QueueDir dir;
    SegmentWriter w;
    auto f = seededFrame(3, 0, 16);
    f.bodyLength = -2;  // a negative body length other than -1: one line per peek with the body
    w.add(f);
    dir.write(1, w);
    RecordingReporter reporter;
    const auto storage = openStorage(dir.str().c_str(), reporter);
    ASSERT_EQ(storage->index().count(), 1);

    constexpr int kThreads = 8;
    constexpr int kPeeksEach = 200;
    std::atomic<int> failures{0};
    ::testing::internal::CaptureStderr();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kPeeksEach; ++i) {
                    PeekedMessage message;
                    if (peekResult(peekAtPosition(*storage, 0, true, message)) != TAV_OK) ++failures;
                }
            });
        }
        for (auto& t : threads) t.join();
    }
    const std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures.load(), 0);
    std::istringstream lines(captured);
    std::string line;
    int count = 0;
    int broken = 0;
    while (std::getline(lines, line)) {
        ++count;
        if (line != "QStorage::peekCursor: Weird error here") ++broken;
    }
    EXPECT_EQ(count, kThreads * kPeeksEach);
    EXPECT_EQ(broken, 0);
}

TEST(PeekConcurrency, RacingPeeksSpendTheIdsOfTheSameWorkOnOneThread) {
    const QueueDir dir;
    SegmentWriter w;
    constexpr std::uint32_t kMessages = 24;
    for (std::uint32_t i = 0; i < kMessages; ++i) {
        w.add(seededFrame(static_cast<std::uint8_t>(i), static_cast<std::int8_t>(i % 5), 30u * i));
    }
    dir.write(1, w);
    RecordingReporter reporter;
    const auto shared = openStorage(dir.str().c_str(), reporter);
    const auto alone = openStorage(dir.str().c_str(), reporter);

    // Thread t peeks at these positions in turn, some of them past the end; every
    // fourth step it also makes, advances and deletes a cursor of its own.
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kSteps = 300;
    auto positionAt = [](std::size_t t, std::size_t i) { return static_cast<std::uint32_t>((t * 7 + i * 13) % (kMessages + 4)); };
    struct Outcome {
        std::int32_t code = -1;
        std::string header;
    };
    std::vector<std::vector<Outcome>> seen(kThreads, std::vector<Outcome>(kSteps));
    std::vector<std::int32_t> cursorCodes(kThreads * kSteps, -1);
    {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = 0; i < kSteps; ++i) {
                    Message message;
                    seen[t][i].code = peekResult(peekAtPosition(*shared, positionAt(t, i), i % 2 == 0, message));
                    seen[t][i].header = headerBytes(message);
                    if (i % 4 == 0) {
                        std::int32_t id = -1;
                        shared->createCursor(id);
                        cursorCodes[t * kSteps + i] = shared->advanceCursor(id, positionAt(t, i));
                        shared->deleteCursor(id);
                    }
                }
            });
        }
        for (auto& th : threads) th.join();
    }

    // The same work on one thread, through the four operations.
    for (std::size_t t = 0; t < kThreads; ++t) {
        for (std::size_t i = 0; i < kSteps; ++i) {
            Message message;
            const std::int32_t code = peekByFourOperations(*alone, positionAt(t, i), i % 2 == 0, message);
            EXPECT_EQ(seen[t][i].code, code) << "thread " << t << " step " << i;
            EXPECT_EQ(seen[t][i].header, headerBytes(message)) << "thread " << t << " step " << i;
            if (i % 4 == 0) {
                std::int32_t id = -1;
                alone->createCursor(id);
                EXPECT_EQ(cursorCodes[t * kSteps + i], alone->advanceCursor(id, positionAt(t, i)));
                alone->deleteCursor(id);
            }
        }
    }
    EXPECT_EQ(cursorState(*shared), cursorState(*alone));
}

}  // namespace
}  // namespace tavorne
