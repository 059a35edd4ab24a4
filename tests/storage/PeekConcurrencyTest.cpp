// Peeks from several threads at once: the storage's lock covers the cursor, handle and
// index work only, so a peek that is reading its file does not keep other threads from
// the storage; and the one diagnostic line of a peek comes out whole however many
// threads write it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoundedWait.h"
#include "ScanTestSupport.h"
#include "SegmentWriter.h"
#include "storage/PeekSequence.h"
#include "storage/StorageOpener.h"
#include "support/FileHandle.h"
#include "tavorne/tavorne.h"

namespace tavorne {
namespace {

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
            readerCode = peekAtPosition(*storage, 0, true, message);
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
                    if (peekAtPosition(*storage, 0, true, message) != TAV_OK) ++failures;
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

}  // namespace
}  // namespace tavorne
