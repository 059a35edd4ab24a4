// The storage's locked cursor operations over a scanned queue: ids, placement,
// validation codes, advancing, deletion, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "api/PeekVerdict.h"
#include "QStorageTestAccess.h"
#include "SegmentWriter.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"

namespace tavorne {
namespace {

using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;

std::unique_ptr<QStorage> openQueue(const QueueDir& dir) {
    return openStorage(dir.str().c_str(), standardOutputReporter());
}

// A queue of `count` frames of equal priority in one segment.
void writeQueue(const QueueDir& dir, int count) {
    SegmentWriter seg;
    for (int i = 0; i < count; ++i) {
        FrameSpec f;
        // The frame's number becomes the first byte of its guid, so a test can tell from a peeked
        // header which entry it reached. With equal priorities the entries keep the order of
        // writing.
        f.firstGuid = testing::makeGuid(static_cast<std::uint8_t>(i));
        seg.add(f);
    }
    dir.write(1, seg);
}

TEST(CursorOperationsTest, EmptyQueueCursorStandsAtTheEnd) {
    QueueDir dir;
    auto s = openQueue(dir);
    std::int32_t id = -1;
    EXPECT_EQ(s->createCursor(id), TAV_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(QStorageTestAccess::validateCursor(*s, id), QERR_END_OF_QUEUE);
    // Standing at the end is an answer in itself: even an advance by 0, which would not move the
    // cursor, reports it.
    EXPECT_EQ(s->advanceCursor(id, 0), QERR_END_OF_QUEUE);
    EXPECT_EQ(s->advanceCursor(id, 1), QERR_END_OF_QUEUE);
    EXPECT_EQ(s->deleteCursor(id), TAV_OK);
}

TEST(CursorOperationsTest, IdsFollowTheLargestLiveId) {
    QueueDir dir;
    writeQueue(dir, 2);
    auto s = openQueue(dir);
    std::int32_t a = -1, b = -1, c = -1;
    s->createCursor(a);
    s->createCursor(b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(s->deleteCursor(1), TAV_OK);
    s->createCursor(c);
    // With 1 deleted the largest live id is 0, so 1 is given out again. Deleting 0 afterwards does
    // not lower the next id: 1 is still live, so 2 follows and the gap at 0 stays open.
    EXPECT_EQ(c, 1);
    EXPECT_EQ(s->deleteCursor(0), TAV_OK);
    EXPECT_EQ(QStorageTestAccess::nextCursorId(*s), 2);
}

TEST(CursorOperationsTest, IdAfterIntMaxIsTheSmallestFreeOne) {
    QueueDir dir;
    writeQueue(dir, 1);
    auto s = openQueue(dir);
    std::int32_t id = -1;
    s->createCursor(id);  // 0
    MessageIndex& index = QStorageTestAccess::index(*s);
    // The largest id plus one would now overflow, so the choice falls back to the lowest free id.
    // The first cursor holds 0, which leaves 1.
    QStorageTestAccess::cursors(*s).insertForTesting(std::numeric_limits<std::int32_t>::max(), index.head());
    EXPECT_EQ(s->createCursor(id), TAV_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(QStorageTestAccess::validateCursor(*s, id), TAV_OK);
}

TEST(CursorOperationsTest, AdvanceAndValidateThroughThreeEntries) {
    QueueDir dir;
    writeQueue(dir, 3);
    auto s = openQueue(dir);
    std::int32_t id = -1;
    s->createCursor(id);
    // Positions count from 0, so with three entries position 3 is the end. The advance that
    // arrives there still answers TAV_OK; only a further one from there answers QERR_END_OF_QUEUE.
    EXPECT_EQ(s->advanceCursor(id, 2), TAV_OK);
    EXPECT_EQ(QStorageTestAccess::positionOf(*s, id), 2);
    EXPECT_EQ(QStorageTestAccess::validateCursor(*s, id), TAV_OK);
    EXPECT_EQ(s->advanceCursor(id, 1), TAV_OK);
    EXPECT_EQ(QStorageTestAccess::positionOf(*s, id), 3);
    EXPECT_EQ(QStorageTestAccess::validateCursor(*s, id), QERR_END_OF_QUEUE);
    EXPECT_EQ(s->advanceCursor(id, 1), QERR_END_OF_QUEUE);

    std::int32_t far = -1;
    s->createCursor(far);
    // The count is unsigned and the walk stops at the end, so the largest value neither wraps
    // round nor acts as a step back.
    EXPECT_EQ(s->advanceCursor(far, 0xFFFFFFFFu), TAV_OK);
    EXPECT_EQ(QStorageTestAccess::positionOf(*s, far), 3);
}

TEST(CursorOperationsTest, UnknownAndLostCursorsAnswerFiveAndEight) {
    QueueDir dir;
    writeQueue(dir, 2);
    auto s = openQueue(dir);
    EXPECT_EQ(s->advanceCursor(9, 1), QERR_NO_CURSOR);
    EXPECT_EQ(s->deleteCursor(9), QERR_NO_CURSOR);
    std::int32_t id = -1;
    s->createCursor(id);
    // Takes away the cursor's place in the queue but leaves its id known, hence QERR_BAD_POSITION
    // below and not QERR_NO_CURSOR.
    QStorageTestAccess::cursors(*s).handleForTesting(id)->release();
    EXPECT_EQ(s->advanceCursor(id, 1), QERR_BAD_POSITION);
    Message m;
    EXPECT_EQ(peekResult(s->peekCursor(false, id, m)), QERR_BAD_POSITION);
    EXPECT_EQ(s->deleteCursor(id), TAV_OK);  // a lost cursor is still deleted
    EXPECT_EQ(s->deleteCursor(id), QERR_NO_CURSOR);
}

TEST(CursorOperationsTest, RegistryAfterDeleteHoldsTheIdsOfBeforeTheCreate) {
    QueueDir dir;
    writeQueue(dir, 3);
    auto s = openQueue(dir);
    // Taken before the cursor exists. Create, advance and peek may register what they need, but
    // after the delete the index must hold exactly these ids again.
    const auto before = s->index().registeredIds();
    std::int32_t id = -1;
    s->createCursor(id);
    s->advanceCursor(id, 1);
    Message m;
    EXPECT_EQ(peekResult(s->peekCursor(true, id, m)), TAV_OK);
    EXPECT_EQ(s->deleteCursor(id), TAV_OK);
    EXPECT_EQ(s->index().registeredIds(), before);
    EXPECT_TRUE(s->cursors().cursors().empty());
}

TEST(CursorOperationsTest, ManyThreadsCreateAdvancePeekAndDelete) {
    QueueDir dir;
    writeQueue(dir, 20);
    auto s = openQueue(dir);
    const auto before = s->index().registeredIds();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                std::int32_t id = -1;
                s->createCursor(id);
                // Below 20, so the advance stops on an entry and not at the end. For t = 3 and i =
                // 5 it is 26 % 20 = 6, and the peeked guid must start with 6. Threads that got the
                // same id or moved each other's cursor would show up as a mismatch.
                const auto n = static_cast<std::uint32_t>((t * 7 + i) % 20);
                if (s->advanceCursor(id, n) != 0) ++failures;
                Message m;
                if (peekResult(s->peekCursor(false, id, m)) != 0) ++failures;
                if (m.header.firstGuid()[0] != n) ++failures;
                if (s->deleteCursor(id) != 0) ++failures;
            }
        });
    }
    // The threads hold references to locals of this test, so they must finish before the totals
    // and the index are read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(s->index().registeredIds(), before);
    EXPECT_TRUE(s->cursors().cursors().empty());
}

}  // namespace
}  // namespace tavorne
