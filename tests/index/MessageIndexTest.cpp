// Behaviour of MessageIndex: construction, insert order, handle shifting, lookups,
// advancing and look-ups by position across many priority groups.
#include "index/MessageIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "IndexTestSupport.h"

namespace tavorne {
namespace {

using testing::makeEntry;  // an entry whose segment number tags it

// Priority as the scan makes it from header byte 0.
std::int32_t priorityFromByte(std::uint8_t byte) {
    // The byte goes through int8_t, so 0x80 to 0xFF come out negative: 0x7F gives 127, 0xFF gives
    // -1 and 0x80 gives -128.
    return static_cast<std::int8_t>(byte);
}

std::vector<std::int32_t> priorities(const MessageIndex& index) {
    std::vector<std::int32_t> out;
    for (std::int32_t p = 0; p < index.count(); ++p) {
        out.push_back(index.entryAtPosition(p).priority);
    }
    return out;
}

// The segment number is the tag makeEntry was given, so this list shows which insert each position
// came from, even among equal priorities.
std::vector<std::int32_t> tags(const MessageIndex& index) {
    std::vector<std::int32_t> out;
    for (std::int32_t p = 0; p < index.count(); ++p) {
        out.push_back(index.entryAtPosition(p).segment);
    }
    return out;
}

// Inserts the priorities in order as the scan does (insert, then release).
void fill(MessageIndex& index, const std::vector<std::int32_t>& prios, std::int32_t firstTag = 0) {
    std::int32_t tag = firstTag;
    for (std::int32_t p : prios) {
        PositionHandle h = index.insert(makeEntry(p, tag++));
        // Releasing takes the id out of the registry but does not give it back to the counter:
        // after n inserts only the head and end ids are registered, yet the next id has moved on
        // by n.
        h.release();
    }
}

// Ids 0 and 2 are already used up and unregistered when construction ends. That leaves the head on
// 1 and the end on 3, numbers the later tests use directly.
TEST(MessageIndex, FreshIndexRegistersHeadAndEndAndNextIdIsFour) {
    MessageIndex index;
    EXPECT_EQ(index.count(), 0);
    EXPECT_EQ(index.registeredIds(), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(index.registrySize(), 2U);
    EXPECT_EQ(index.positionOf(1), 0);
    EXPECT_EQ(index.positionOf(3), 0);
    EXPECT_EQ(index.positionOf(0), -1);
    EXPECT_EQ(index.positionOf(2), -1);
    EXPECT_EQ(index.nextHandleId(), 4);
    EXPECT_EQ(index.head().id(), 1);
    EXPECT_EQ(index.end().id(), 3);
    EXPECT_EQ(index.head().owner(), &index);
    EXPECT_EQ(index.end().owner(), &index);

    PositionHandle first = index.insert(makeEntry(0, 0));
    EXPECT_EQ(first.id(), 4);
    EXPECT_EQ(index.nextHandleId(), 5);
}

TEST(MessageIndex, EmptyIndexHeadEqualsEnd) {
    MessageIndex index;
    // The two handles have different ids, 1 and 3, so they are equal because of where they stand.
    EXPECT_TRUE(index.head() == index.end());
    EXPECT_EQ(index.positionOf(index.head().id()), 0);
    EXPECT_EQ(index.positionOf(index.end().id()), 0);
    EXPECT_EQ(index.entryAt(index.head().id()), nullptr);
}

TEST(MessageIndex, InsertIntoEmptyMovesEndAndReturnsHandleAtZero) {
    MessageIndex index;
    PositionHandle h = index.insert(makeEntry(3, 100));
    EXPECT_EQ(priorities(index), (std::vector<std::int32_t>{3}));
    // Looking the end handle up by its id leaves it where the insert put it. Calling end() first
    // would re-anchor it and hide a shift that did not happen.
    EXPECT_EQ(index.positionOf(3), 1);  // moved by the insert, before any end() call
    EXPECT_EQ(index.positionOf(h.id()), 0);
    EXPECT_EQ(h.owner(), &index);
    ASSERT_NE(index.entryAt(h.id()), nullptr);
    EXPECT_EQ(index.entryAt(h.id())->segment, 100);
}

TEST(MessageIndex, InsertEqualPriorityGoesAfterItsGroupAndShiftsHandlesFromK) {
    MessageIndex index;
    fill(index, {5, 3, 3}, 0);
    PositionHandle atThree = index.insert(makeEntry(1, 3));  // stays at position 3
    // This is a copy with an id of its own, so the two steps below move it to position 2 and leave
    // the index's head handle at 0.
    PositionHandle atTwo = index.head();
    atTwo.advance();
    atTwo.advance();
    ASSERT_EQ(index.positionOf(atThree.id()), 3);
    ASSERT_EQ(index.positionOf(atTwo.id()), 2);
    ASSERT_EQ(index.positionOf(3), 4);  // end handle

    // The new 3 passes the 1 and stops behind the last 3, so k is 3. Handles at 3 or beyond move
    // up by one (atThree 3 to 4, end 4 to 5), and the one at 2 stays.
    PositionHandle added = index.insert(makeEntry(3, 4));

    EXPECT_EQ(priorities(index), (std::vector<std::int32_t>{5, 3, 3, 3, 1}));
    EXPECT_EQ(tags(index), (std::vector<std::int32_t>{0, 1, 2, 4, 3}));
    EXPECT_EQ(index.positionOf(added.id()), 3);
    EXPECT_EQ(index.positionOf(atThree.id()), 4);  // at k: moves with its entry
    EXPECT_EQ(index.entryAt(atThree.id())->segment, 3);
    EXPECT_EQ(index.positionOf(3), 5);             // end handle at the new count
    EXPECT_EQ(index.positionOf(atTwo.id()), 2);    // before k: unchanged
    EXPECT_EQ(index.entryAt(atTwo.id())->segment, 2);
}

TEST(MessageIndex, InsertHigherPriorityGoesFirstAndMovesEveryHandle) {
    MessageIndex index;
    fill(index, {5, 3}, 0);
    PositionHandle atZero = index.head();
    ASSERT_EQ(index.positionOf(1), 0);

    PositionHandle added = index.insert(makeEntry(7, 2));

    EXPECT_EQ(priorities(index), (std::vector<std::int32_t>{7, 5, 3}));
    EXPECT_EQ(index.positionOf(added.id()), 0);
    // Handles follow their entries, the head handle included, so it now names the old first entry.
    // Only the head() call further down brings it back to 0, so this check has to come before it.
    EXPECT_EQ(index.positionOf(1), 1);  // the head handle left position 0
    EXPECT_EQ(index.positionOf(atZero.id()), 1);
    EXPECT_EQ(index.entryAt(atZero.id())->segment, 0);
    EXPECT_EQ(index.positionOf(3), 3);
    EXPECT_EQ(index.positionOf(index.head().id()), 0);  // re-anchored
}

// An index of one priority is read in arrival order without its order; the first entry
// of another priority, by insert or by a load, must put the order back in use.
TEST(MessageIndex, OnePriorityThenAnotherIsReadInPriorityOrder) {
    MessageIndex inserted;
    fill(inserted, {4, 4, 4}, 0);
    EXPECT_EQ(tags(inserted), (std::vector<std::int32_t>{0, 1, 2}));
    // Tag 3 has priority 9 and goes to the front. Tag 4 rejoins the group of 4s behind tags 0 to
    // 2, which gives 3, 0, 1, 2, 4.
    fill(inserted, {9, 4}, 3);
    EXPECT_EQ(tags(inserted), (std::vector<std::int32_t>{3, 0, 1, 2, 4}));
    PositionHandle head = inserted.head();
    EXPECT_EQ(inserted.entryAt(head.id())->segment, 3);

    MessageIndex loaded;
    fill(loaded, {4, 4}, 0);
    {
        MessageIndex::BulkLoad load(loaded);
        load.add(makeEntry(4, 2));
        load.add(makeEntry(6, 3));
        // The load is finished, and its scope closed, before the index is read again. Its 4 lands
        // behind the two entries inserted earlier and its 6 in front of them all.
        load.finish();
    }
    EXPECT_EQ(tags(loaded), (std::vector<std::int32_t>{3, 0, 1, 2}));
    EXPECT_EQ(loaded.entryAtPosition(0).segment, 3);
}

TEST(MessageIndex, InsertNegativeByteGoesAfterZero) {
    MessageIndex index;
    fill(index, {priorityFromByte(0x00)}, 0);
    // 0xFF counts as -1 here and sorts below 0; read as 255 it would have gone first.
    PositionHandle h = index.insert(makeEntry(priorityFromByte(0xFF), 1));
    EXPECT_EQ(priorities(index), (std::vector<std::int32_t>{0, -1}));
    EXPECT_EQ(index.positionOf(h.id()), 1);
}

TEST(MessageIndex, SignExtendedPrioritiesSortHighByteValuesLast) {
    MessageIndex index;
    const std::vector<std::uint8_t> bytes{0x00, 0xFF, 0x80, 0x7F, 0x01, 0x81, 0xFE, 0x7E};
    std::int32_t tag = 0;
    for (std::uint8_t b : bytes) {
        index.insert(makeEntry(priorityFromByte(b), tag++));
    }
    // 0x7F, 0x7E, 0x01, 0x00, 0xFF, 0xFE, 0x81, 0x80
    EXPECT_EQ(priorities(index), (std::vector<std::int32_t>{127, 126, 1, 0, -1, -2, -127, -128}));
    // Tags number the bytes in arrival order: 0x7F came fourth, so tag 3 leads, and 0x80 came
    // third, so tag 2 is last.
    EXPECT_EQ(tags(index), (std::vector<std::int32_t>{3, 7, 4, 0, 1, 6, 5, 2}));
}

TEST(MessageIndex, EqualPrioritiesKeepArrivalOrder) {
    MessageIndex index;
    fill(index, {2, 2, 0, 2, 9, 2, 0, 9}, 0);
    EXPECT_EQ(priorities(index), (std::vector<std::int32_t>{9, 9, 2, 2, 2, 2, 0, 0}));
    EXPECT_EQ(tags(index), (std::vector<std::int32_t>{4, 7, 0, 1, 3, 5, 2, 6}));
}

TEST(MessageIndex, EndHandleStandsAtCountAfterInserts) {
    for (std::int32_t n : {0, 1, 5, 3000}) {
        MessageIndex index;
        std::vector<std::int32_t> prios;
        for (std::int32_t i = 0; i < n; ++i) {
            // Yields the eleven priorities from -5 to 5 in a scattered, repeating order: -5, -1,
            // 3, -4 and so on. Inserts therefore land at the front, in the middle and at the end.
            prios.push_back((i * 37) % 11 - 5);
        }
        fill(index, prios);
        EXPECT_EQ(index.count(), n);
        EXPECT_EQ(index.positionOf(3), n) << n;  // moved by the inserts themselves
        EXPECT_EQ(index.positionOf(index.end().id()), n) << n;
        EXPECT_EQ(index.entryAt(index.end().id()), nullptr);
        EXPECT_EQ(index.registeredIds(), (std::vector<std::int32_t>{1, 3})) << n;
        // Each insert uses one id although its handle is released at once: after 5 inserts the
        // next id is 9.
        EXPECT_EQ(index.nextHandleId(), 4 + n) << n;
    }
}

TEST(MessageIndex, HandlesAtOrAfterInsertPointKeepNamingTheirEntries) {
    MessageIndex index;
    fill(index, {9, 6, 6, 3, 3, 0}, 0);
    std::vector<std::pair<PositionHandle, std::int32_t>> held;  // handle, tag it names
    // Seven handles are stored, one for each position from 0 to 6. Reserving room up front keeps
    // the vector from reallocating, which would copy the handles and give them fresh ids.
    held.reserve(8);
    for (std::int32_t p = 0; p <= index.count(); ++p) {
        PositionHandle h = index.head();
        index.advanceBy(h.id(), static_cast<std::uint32_t>(p));
        const IndexEntry* e = index.entryAt(h.id());
        // A tag of -1 marks the handle standing at the end, which names no entry and must stay at
        // the count through every insert.
        held.emplace_back(h, e != nullptr ? e->segment : -1);
    }
    // These land in the middle, at the front, at the very end and in the middle again. For -3 the
    // insert point equals the count of 8, so the end handle must move too, from 8 to 9.
    for (std::int32_t prio : {6, 10, -3, 3}) {
        index.insert(makeEntry(prio, 100 + prio));
        // Binding by reference avoids copying the handles, which would register extra ids while
        // the index is being checked.
        for (const auto& [h, tag] : held) {
            const IndexEntry* e = index.entryAt(h.id());
            if (tag < 0) {
                EXPECT_EQ(e, nullptr);
                EXPECT_EQ(index.positionOf(h.id()), index.count());
            } else {
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->segment, tag) << "after inserting " << prio;
            }
        }
    }
}

TEST(MessageIndex, EntryAtIsNullForUnregisteredAndEnd) {
    MessageIndex index;
    fill(index, {1, 2});
    EXPECT_EQ(index.entryAt(-1), nullptr);
    EXPECT_EQ(index.entryAt(0), nullptr);
    EXPECT_EQ(index.entryAt(12345), nullptr);
    EXPECT_EQ(index.entryAt(index.end().id()), nullptr);
    ASSERT_NE(index.entryAt(index.head().id()), nullptr);
    EXPECT_EQ(index.entryAt(index.head().id())->priority, 2);
    // For an id that is not registered, positionOf answers -1 where entryAt answers null.
    EXPECT_EQ(index.positionOf(-1), -1);
}

TEST(MessageIndex, EntryAtPositionOutOfRangeGivesZeroEntry) {
    MessageIndex index;
    fill(index, {4});
    const IndexEntry zero{};
    EXPECT_EQ(index.entryAtPosition(-1), zero);
    EXPECT_EQ(index.entryAtPosition(1), zero);
    EXPECT_EQ(index.entryAtPosition(std::numeric_limits<std::int32_t>::max()), zero);
    // Even with tag 0, makeEntry sets the timestamp to 1 and headerByte17 to -128, so this entry
    // cannot be mistaken for the zero entry.
    EXPECT_EQ(index.entryAtPosition(0), makeEntry(4, 0));
}

TEST(MessageIndex, AdvanceByStopsAtCount) {
    struct Case {
        std::int32_t start;
        std::uint32_t steps;
        std::int32_t expected;
    };
    // The count is 3 throughout. The huge step counts catch a sum that overflows: 1 + 0xFFFFFFFF
    // wraps to 0 in 32 bits, and 2 + 0x7FFFFFFF exceeds the int32 maximum, yet both must stop at
    // 3.
    const Case cases[] = {
        {0, 0, 0}, {0, 2, 2}, {0, 3, 3}, {0, 5, 3}, {1, 0xFFFFFFFFU, 3},
        {2, 0x7FFFFFFFU, 3}, {3, 1, 3}, {3, 0, 3}, {1, 1, 2},
    };
    for (const Case& c : cases) {
        MessageIndex index;
        fill(index, {1, 1, 1});
        PositionHandle h = index.head();
        for (std::int32_t i = 0; i < c.start; ++i) {
            h.advance();
        }
        index.advanceBy(h.id(), c.steps);
        EXPECT_EQ(index.positionOf(h.id()), c.expected) << c.start << " + " << c.steps;
    }
}

TEST(MessageIndex, AdvanceByLeavesUnregisteredIdsAlone) {
    MessageIndex index;
    fill(index, {1, 1});
    index.advanceBy(-1, 1);
    index.advanceBy(77, 1);
    // The registry must still hold just the head and end: advancing an unknown id must not create
    // an entry for it.
    EXPECT_EQ(index.registeredIds(), (std::vector<std::int32_t>{1, 3}));
}

TEST(MessageIndex, InsertRefusesPriorityOutsideByteRange) {
    // 128 and -129 are the first values outside the signed byte range on either side.
    for (std::int32_t prio : {128, -129, 1000, std::numeric_limits<std::int32_t>::min()}) {
        MessageIndex index;
        fill(index, {0});
        PositionHandle h = index.insert(makeEntry(prio, 9));
        EXPECT_EQ(h.id(), PositionHandle::kNoId) << prio;
        EXPECT_EQ(index.count(), 1) << prio;
        EXPECT_EQ(index.registeredIds(), (std::vector<std::int32_t>{1, 3})) << prio;
        EXPECT_EQ(index.positionOf(3), 1) << prio;
        // The one accepted insert took id 4. The refused one takes no id, so the counter stays at
        // 5 and the index is as it was before the call.
        EXPECT_EQ(index.nextHandleId(), 5) << prio;
    }
}

// Bucket sizes that straddle the chunk boundaries (16, 48, 112, ... 1008, 2032) and
// buckets at both ends of the priority range, with every position checked against a
// stable sort of the arrival order.
TEST(MessageIndex, EntryAtPositionAcrossChunkAndBucketBoundaries) {
    // Pairs of priority and entry count, 4147 entries in all. The loop over every priority below
    // adds one more to each group, so the final sizes are one larger, for example 16 instead of
    // 15.
    const std::vector<std::pair<std::int32_t, std::int32_t>> groups{
        {127, 1}, {100, 15}, {50, 16}, {20, 17}, {0, 1008}, {-1, 1009}, {-50, 2033}, {-128, 48}};
    std::vector<IndexEntry> arrival;
    std::int32_t tag = 0;
    // Interleave the groups so that every bucket grows while the others do.
    bool more = true;
    std::vector<std::int32_t> left;
    for (const auto& g : groups) {
        left.push_back(g.second);
    }
    // Each round adds one entry to every group that still has some left: eight in the first round,
    // seven in the second once the group of one is used up. The loop ends after a round that adds
    // nothing.
    while (more) {
        more = false;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (left[g] > 0) {
                --left[g];
                arrival.push_back(makeEntry(groups[g].first, tag++));
                more = true;
            }
        }
    }
    // One entry for every priority too.
    for (std::int32_t p = -128; p <= 127; ++p) {
        // Priorities outside the groups get a bucket of a single entry, so a position look-up also
        // has to cross long rows of tiny buckets.
        arrival.push_back(makeEntry(p, tag++));
    }

    MessageIndex index;
    for (const IndexEntry& e : arrival) {
        index.insert(e);
    }
    std::vector<IndexEntry> expected = arrival;
    // The sort must be stable: the comparison looks at priority alone, and equal priorities have
    // to keep their arrival order as they do in the index.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.priority > b.priority; });
    // Comparing the counts first, 4403 on both sides, means the loop below covers every entry of
    // the index and none is left over at its end.
    ASSERT_EQ(index.count(), static_cast<std::int32_t>(expected.size()));
    for (std::size_t p = 0; p < expected.size(); ++p) {
        ASSERT_EQ(index.entryAtPosition(static_cast<std::int32_t>(p)), expected[p]) << "position " << p;
    }
}

}  // namespace
}  // namespace tavorne
