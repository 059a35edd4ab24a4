// The peek sequence that TavPeek and the tool share: every outcome leaves the cursor
// table as it was, either kind of open reads the same message, and the sequence spends
// the ids and leaves the state that the four cursor operations in turn would.
#include "storage/PeekSequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "api/PeekVerdict.h"
#include "CursorState.h"
#include "QStorageTestAccess.h"
#include "SegmentWriter.h"
#include "storage/StorageOpener.h"
#include "tavorne/tavorne.h"

namespace tavorne {
namespace {

using testing::cursorState;
using testing::headerBytes;
using testing::peekByFourOperations;
using testing::QueueDir;
using testing::SegmentWriter;
using testing::seededFrame;

class QuietReporter final : public DamageReporter {
public:
    void report(const Damage&) override {}
};

struct SequenceCase {
    const char* what;
    std::uint32_t n;
    std::int32_t code;
    std::int32_t priority;  // of the message read, when code is 0
};

TEST(PeekSequence, EveryOutcomeDeletesItsCursor) {
    const QueueDir dir;
    SegmentWriter w;
    w.add(seededFrame(1, 1, 8));
    w.add(seededFrame(2, 9, 8));
    const std::size_t cut = w.add(seededFrame(3, -4, 2000));
    w.truncateTo(cut + 600);  // the lowest priority's body is cut short
    dir.write(1, w);
    QuietReporter quiet;
    const auto storage = openStorage(dir.str().c_str(), quiet);
    ASSERT_EQ(storage->index().count(), 3);

    const SequenceCase cases[] = {
        {"head", 0, TAV_OK, 9},
        {"second", 1, TAV_OK, 1},
        {"body cut short", 2, QERR_IO, 0},
        {"past the end", 3, QERR_END_OF_QUEUE, 0},
        {"far past the end", 0xFFFFFFFFu, QERR_END_OF_QUEUE, 0},
    };
    for (const SequenceCase& c : cases) {
        for (const auto access : {FileHandle::Access::Read, FileHandle::Access::ReadWrite}) {
            Message message;
            EXPECT_EQ(peekResult(peekAtPosition(*storage, c.n, true, message, access)), c.code) << c.what;
            EXPECT_EQ(storage->cursors().size(), 0u) << c.what;
            if (c.code == TAV_OK) {
                EXPECT_EQ(message.header.priority(), c.priority) << c.what;
            }
            PeekedMessage copy;
            EXPECT_EQ(peekResult(peekAtPosition(*storage, c.n, true, copy, access)), c.code) << c.what;
            EXPECT_EQ(storage->cursors().size(), 0u) << c.what;
        }
    }
}

// One queue opened twice: the four operations run on one storage and the peek sequence
// on the other, after the same set-up, and must leave the same state behind.
struct SideBySide {
    const char* what;
    // Applied to both storages before the peeks.
    std::function<void(QStorage&)> setUp;
    bool emptyQueue = false;
};

constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();

IndexEntry removedEntry(std::int32_t priority) {
    IndexEntry e;
    e.priority = priority;
    e.segment = 1;
    e.removed = 1;
    return e;
}

TEST(PeekSequence, SpendsTheIdsAndLeavesTheStateOfTheFourOperations) {
    const QueueDir dir;
    SegmentWriter w;
    for (std::uint8_t i = 0; i < 6; ++i) w.add(seededFrame(i, static_cast<std::int8_t>(i % 3), 40u * i));
    const std::size_t cut = w.add(seededFrame(9, -5, 3000));
    w.truncateTo(cut + 700);  // the last message's body is cut short: QERR_IO
    dir.write(1, w);
    const QueueDir empty;

    const SideBySide cases[] = {
        {"a fresh storage", [](QStorage&) {}},
        {"other cursors open, one advanced",
         [](QStorage& s) {
             std::int32_t a = -1;
             std::int32_t b = -1;
             s.createCursor(a);
             s.createCursor(b);
             s.advanceCursor(b, 2);
         }},
        {"ids registered ahead of the counter",
         [](QStorage& s) {
             QStorageTestAccess::index(s).setNextHandleIdForTesting(100);
             std::int32_t a = -1;
             s.createCursor(a);  // its handle holds id 101
             QStorageTestAccess::index(s).setNextHandleIdForTesting(98);
         }},
        {"the counter at its limit",
         [](QStorage& s) { QStorageTestAccess::index(s).setNextHandleIdForTesting(kLargest - 1); }},
        {"the counter before -1", [](QStorage& s) { QStorageTestAccess::index(s).setNextHandleIdForTesting(-3); }},
        {"removed entries at the head",
         [](QStorage& s) {
             QStorageTestAccess::index(s).insert(removedEntry(127)).release();
             QStorageTestAccess::index(s).insert(removedEntry(127)).release();
         }},
        {"a removed entry further on",
         [](QStorage& s) { QStorageTestAccess::index(s).insert(removedEntry(1)).release(); }},
        {"the head handle released by a caller", [](QStorage& s) { QStorageTestAccess::index(s).head().release(); }},
        {"the end handle released by a caller", [](QStorage& s) { QStorageTestAccess::index(s).end().release(); }},
        {"a cursor with the largest id",
         [](QStorage& s) {
             QStorageTestAccess::cursors(s).insertForTesting(kLargest, QStorageTestAccess::index(s).head());
         }},
        {"an empty queue", [](QStorage&) {}, true},
        {"an empty queue, every entry removed",
         [](QStorage& s) {
             QStorageTestAccess::index(s).insert(removedEntry(0)).release();
             QStorageTestAccess::index(s).insert(removedEntry(-3)).release();
         },
         true},
    };
    const std::uint32_t positions[] = {0, 3, 1, 5, 6, 7, 8, 100, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 2};

    for (const SideBySide& c : cases) {
        QuietReporter quiet;
        const std::string path = c.emptyQueue ? empty.str() : dir.str();
        const auto calls = openStorage(path.c_str(), quiet);
        const auto sequence = openStorage(path.c_str(), quiet);
        // One peek first, so that the set-up meets a storage that has peeked before
        // (a cursor node kept, the registry grown), as most peeks do.
        Message first;
        Message firstAgain;
        EXPECT_EQ(peekResult(peekAtPosition(*sequence, 0, true, firstAgain)), peekByFourOperations(*calls, 0, true, first))
            << c.what;
        c.setUp(*calls);
        c.setUp(*sequence);
        ASSERT_EQ(cursorState(*calls), cursorState(*sequence)) << c.what;
        // Twice over: the state the first round leaves is the second's set-up.
        for (int round = 0; round < 2; ++round) {
            for (const std::uint32_t n : positions) {
                Message byCalls;
                Message bySequence;
                const std::int32_t expected = peekByFourOperations(*calls, n, true, byCalls);
                EXPECT_EQ(peekResult(peekAtPosition(*sequence, n, true, bySequence)), expected)
                    << c.what << ", n " << n;
                EXPECT_EQ(headerBytes(bySequence), headerBytes(byCalls)) << c.what << ", n " << n;
                ASSERT_EQ(cursorState(*sequence), cursorState(*calls)) << c.what << ", n " << n << ", round " << round;
            }
        }
    }
}

}  // namespace
}  // namespace tavorne
