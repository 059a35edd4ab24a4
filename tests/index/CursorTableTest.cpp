// The cursor rules over a real MessageIndex: ids, creation at the first live entry,
// validation codes, advancing to the end, deletion.
#include "index/CursorTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "index/MessageIndex.h"

namespace tavorne {
namespace {

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// An index of `count` entries of equal priority whose offsets are 0, 1, 2, ... so a
// cursor's entry tells its position; `removed` lists positions flagged removed.
void fill(MessageIndex& index, std::int32_t count, const std::vector<std::int32_t>& removed = {}) {
    for (std::int32_t i = 0; i < count; ++i) {
        IndexEntry e;
        e.offset = i;
        for (std::int32_t r : removed) {
            if (r == i) e.removed = 1;
        }
        PositionHandle h = index.insert(e);
        h.release();
    }
}

struct Fixture : ::testing::Test {
    // The table must go before the index its handles belong to.
    MessageIndex index;
    CursorTable table;

    std::int32_t create() {
        std::int32_t id = -7;
        EXPECT_EQ(table.create(index, id), TAV_OK);
        return id;
    }
    std::int32_t validate(std::int32_t id) {
        const PositionHandle* h = nullptr;
        return table.validate(index, id, h);
    }
    std::int32_t positionOf(std::int32_t cursorId) {
        const PositionHandle* h = nullptr;
        table.validate(index, cursorId, h);
        return h ? index.positionOf(h->id()) : -2;
    }
};

using CursorTableTest = Fixture;

TEST_F(CursorTableTest, IdsStartAtZeroAndFollowTheLargest) {
    fill(index, 3);
    EXPECT_EQ(table.nextCursorId(), 0);
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(table.remove(1), 0);
    EXPECT_EQ(create(), 1);  // the highest id deleted: handed out again
    EXPECT_EQ(table.remove(0), 0);
    EXPECT_EQ(create(), 2);  // 0 is free, but 1 still exists
    EXPECT_EQ(table.remove(1), 0);
    EXPECT_EQ(table.remove(2), 0);
    EXPECT_EQ(create(), 0);  // an empty table starts again at 0
}

TEST_F(CursorTableTest, LargestIdAtIntMaxHandsOutTheSmallestFreeId) {
    fill(index, 2);
    struct Case {
        std::vector<std::int32_t> ids;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {{kIntMax}, 0},
        {{0, kIntMax}, 1},
        {{0, 1, 2, kIntMax}, 3},
        {{1, kIntMax}, 0},
        {{0, 2, kIntMax}, 1},
        {{-5, kIntMax}, 0},  // negative ids do not count as taken non-negative ids
        {{0, kIntMax - 1}, kIntMax},
    };
    for (const Case& c : cases) {
        CursorTable t;
        for (std::int32_t id : c.ids) t.insertForTesting(id, index.head());
        EXPECT_EQ(t.nextCursorId(), c.expected) << "largest " << c.ids.back();
        std::int32_t created = -1;
        EXPECT_EQ(t.create(index, created), TAV_OK);
        EXPECT_EQ(created, c.expected);
        EXPECT_EQ(t.size(), c.ids.size() + 1);
    }
}

TEST_F(CursorTableTest, CreateSkipsRemovedEntries) {
    fill(index, 4, {0, 1});
    const std::int32_t id = create();
    EXPECT_EQ(positionOf(id), 2);
    const PositionHandle* h = nullptr;
    ASSERT_EQ(table.validate(index, id, h), TAV_OK);
    EXPECT_EQ(index.entryAt(h->id())->offset, 2);
}

TEST_F(CursorTableTest, CreateWithEveryEntryRemovedStandsAtTheEnd) {
    fill(index, 3, {0, 1, 2});
    const std::int32_t id = create();
    EXPECT_EQ(positionOf(id), 3);
    EXPECT_EQ(validate(id), QERR_END_OF_QUEUE);
}

TEST_F(CursorTableTest, CreateOnAnEmptyIndexStandsAtTheEnd) {
    const std::int32_t id = create();
    EXPECT_EQ(id, 0);
    EXPECT_EQ(validate(id), QERR_END_OF_QUEUE);
    for (std::uint32_t n : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(table.advance(index, id, n), QERR_END_OF_QUEUE);
}

TEST_F(CursorTableTest, CreateRestoresTheHeadAfterInsertsMovedIt) {
    // Inserting a higher priority moves the head handle off position 0.
    IndexEntry low;
    low.priority = 1;
    low.offset = 1;
    IndexEntry high;
    high.priority = 9;
    high.offset = 0;
    index.insert(low).release();
    index.insert(high).release();
    const std::int32_t id = create();
    const PositionHandle* h = nullptr;
    ASSERT_EQ(table.validate(index, id, h), TAV_OK);
    EXPECT_EQ(index.entryAt(h->id())->priority, 9);
}

TEST_F(CursorTableTest, ValidateAnswersFiveEightAndEleven) {
    fill(index, 2);
    EXPECT_EQ(validate(42), QERR_NO_CURSOR);

    const std::int32_t lost = create();
    table.handleForTesting(lost)->release();  // the handle lost its registration
    const PositionHandle* h = nullptr;
    EXPECT_EQ(table.validate(index, lost, h), QERR_BAD_POSITION);
    EXPECT_EQ(h, table.handleForTesting(lost));  // the entry is handed back all the same
    EXPECT_EQ(table.advance(index, lost, 1), QERR_BAD_POSITION);

    table.insertForTesting(7, PositionHandle());  // no owning index at all
    EXPECT_EQ(validate(7), QERR_BAD_POSITION);

    const std::int32_t atEnd = create();
    ASSERT_EQ(table.advance(index, atEnd, 2), TAV_OK);
    EXPECT_EQ(validate(atEnd), QERR_END_OF_QUEUE);

    const std::int32_t fine = create();
    EXPECT_EQ(validate(fine), TAV_OK);
}

TEST_F(CursorTableTest, AdvanceStopsAtTheEnd) {
    struct Case {
        std::uint32_t steps;
        std::int32_t position;
        std::int32_t validateAfter;
    };
    const Case cases[] = {{0, 0, TAV_OK},
                          {2, 2, TAV_OK},
                          {3, 3, QERR_END_OF_QUEUE},
                          {5, 3, QERR_END_OF_QUEUE},
                          {0xFFFFFFFFu, 3, QERR_END_OF_QUEUE}};
    fill(index, 3);
    for (const Case& c : cases) {
        const std::int32_t id = create();
        EXPECT_EQ(table.advance(index, id, c.steps), TAV_OK) << c.steps;
        EXPECT_EQ(positionOf(id), c.position) << c.steps;
        EXPECT_EQ(validate(id), c.validateAfter) << c.steps;
        EXPECT_EQ(table.remove(id), 0);
    }
}

TEST_F(CursorTableTest, AdvanceInTwoStepsThenAtTheEndAnswersEleven) {
    fill(index, 3);
    const std::int32_t id = create();
    EXPECT_EQ(table.advance(index, id, 2), TAV_OK);
    EXPECT_EQ(validate(id), TAV_OK);
    EXPECT_EQ(table.advance(index, id, 1), TAV_OK);
    EXPECT_EQ(positionOf(id), 3);
    EXPECT_EQ(validate(id), QERR_END_OF_QUEUE);
    EXPECT_EQ(table.advance(index, id, 0), QERR_END_OF_QUEUE);
    EXPECT_EQ(positionOf(id), 3);
}

TEST_F(CursorTableTest, AdvanceCountsRemovedEntriesLikeAnyOther) {
    fill(index, 4, {1});
    const std::int32_t id = create();
    ASSERT_EQ(table.advance(index, id, 1), TAV_OK);
    const PositionHandle* h = nullptr;
    ASSERT_EQ(table.validate(index, id, h), TAV_OK);
    EXPECT_EQ(index.entryAt(h->id())->removed, 1);
}

TEST_F(CursorTableTest, DeleteTwiceAnswersZeroThenFive) {
    fill(index, 1);
    const std::int32_t id = create();
    EXPECT_EQ(table.remove(id), 0);
    EXPECT_EQ(table.remove(id), QERR_NO_CURSOR);
    EXPECT_EQ(validate(id), QERR_NO_CURSOR);
    EXPECT_EQ(table.advance(index, id, 1), QERR_NO_CURSOR);
}

TEST_F(CursorTableTest, RegistryAfterDeleteHoldsTheIdsOfBeforeTheCreate) {
    fill(index, 3, {0});
    const std::int32_t keep = create();  // another cursor stays throughout
    const std::vector<std::int32_t> before = index.registeredIds();
    const std::int32_t nextBefore = index.nextHandleId();
    const std::int32_t id = create();
    EXPECT_EQ(index.registrySize(), before.size() + 1);  // only the cursor's own handle stays
    EXPECT_EQ(index.nextHandleId(), nextBefore + 2);    // the working handle and the cursor's
    ASSERT_EQ(table.advance(index, id, 1), TAV_OK);
    EXPECT_EQ(table.remove(id), 0);
    EXPECT_EQ(index.registeredIds(), before);
    EXPECT_EQ(validate(keep), TAV_OK);
}

// A head or end handle that a caller released takes a fresh id when create puts it in
// place: the head before the working handle's copy, the end after it, the cursor's own
// handle last; the working handle's id is released again.
TEST_F(CursorTableTest, CreateGivesAReleasedHeadOrEndItsIdInTheOrderOfTheRules) {
    for (const bool releaseHead : {true, false}) {
        SCOPED_TRACE(releaseHead ? "head released" : "end released");
        MessageIndex fresh;
        CursorTable cursors;
        fill(fresh, 3, {0});
        (releaseHead ? fresh.head() : fresh.end()).release();
        const std::int32_t next = fresh.nextHandleId();
        std::int32_t id = -7;
        ASSERT_EQ(cursors.create(fresh, id), TAV_OK);
        const std::int32_t anchored = releaseHead ? next : next + 1;  // the head's or the end's new id
        const std::int32_t working = releaseHead ? next + 1 : next;
        EXPECT_EQ(fresh.positionOf(anchored), releaseHead ? 0 : fresh.count());
        EXPECT_EQ(fresh.positionOf(working), -1);
        EXPECT_EQ(fresh.positionOf(next + 2), 1);  // the cursor's handle, past the removed head
        EXPECT_EQ(fresh.nextHandleId(), next + 3);
        const PositionHandle* handle = nullptr;
        ASSERT_EQ(cursors.validate(fresh, id, handle), TAV_OK);
        EXPECT_EQ(handle->id(), next + 2);
    }
}

TEST_F(CursorTableTest, DestroyingTheTableReleasesEveryHandle) {
    fill(index, 2);
    const std::vector<std::int32_t> before = index.registeredIds();
    {
        CursorTable t;
        std::int32_t id = 0;
        t.create(index, id);
        t.create(index, id);
        EXPECT_EQ(index.registrySize(), before.size() + 2);
    }
    EXPECT_EQ(index.registeredIds(), before);
}

TEST_F(CursorTableTest, CursorsKeepWorkingAcrossTheHandleIdWrap) {
    fill(index, 5);
    index.setNextHandleIdForTesting(kIntMax - 3);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(create());  // ten handle ids across the wrap
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(table.advance(index, ids[i], static_cast<std::uint32_t>(i)), TAV_OK);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const PositionHandle* h = nullptr;
        ASSERT_EQ(table.validate(index, ids[i], h), TAV_OK);
        EXPECT_NE(h->id(), PositionHandle::kNoId);
        EXPECT_EQ(index.entryAt(h->id())->offset, static_cast<std::int32_t>(i));
    }
    for (std::int32_t id : ids) EXPECT_EQ(table.remove(id), 0);
    EXPECT_EQ(index.registrySize(), 2u);  // the head and end handles
}

TEST_F(CursorTableTest, ARemovedCursorsNodeServesTheNextCreateWithFreshIds) {
    fill(index, 4, {0});
    const std::vector<std::int32_t> registry = index.registeredIds();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::int32_t nextHandle = index.nextHandleId();
        const std::int32_t id = create();
        EXPECT_EQ(id, 0);
        // A working handle and the cursor's own: two ids, whether the node is new or kept.
        EXPECT_EQ(index.nextHandleId(), nextHandle + 2);
        const PositionHandle* h = nullptr;
        ASSERT_EQ(table.validate(index, id, h), TAV_OK);
        EXPECT_EQ(h->id(), nextHandle + 1);
        EXPECT_EQ(index.positionOf(h->id()), 1);  // past the removed entry
        EXPECT_EQ(table.size(), 1u);
        EXPECT_EQ(table.remove(id), 0);
        EXPECT_EQ(table.size(), 0u);
        EXPECT_EQ(index.registeredIds(), registry);
        EXPECT_EQ(table.remove(id), QERR_NO_CURSOR);
    }
    // Two cursors, the lower one removed and made again: its id is above the highest.
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(table.remove(0), 0);
    EXPECT_EQ(create(), 2);
    EXPECT_EQ(positionOf(2), 1);
    EXPECT_EQ(positionOf(1), 1);
    EXPECT_EQ(table.remove(1), 0);
    EXPECT_EQ(table.remove(2), 0);
    EXPECT_EQ(index.registeredIds(), registry);
}

}  // namespace
}  // namespace tavorne
