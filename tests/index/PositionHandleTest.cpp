// Behaviour of PositionHandle: copy, assign, release, advance, equality, and the id
// counter's wrap past INT32_MAX.
#include "index/PositionHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "IndexTestSupport.h"
#include "index/MessageIndex.h"

namespace tavorne {
namespace {

using testing::kMax;
using testing::kMin;
using testing::makeEntry;

// An index of `n` entries of priority 0, tagged 0..n-1 in position order.
void fill(MessageIndex& index, std::int32_t n) {
    // Equal priorities queue behind one another, so entry i lands at position i and the end stands
    // at position n. With n = 4 the entries hold 0 to 3 and the end is at 4.
    for (std::int32_t i = 0; i < n; ++i) {
        // The handle insert returns dies with this statement and gives its id back, so after the
        // loop only the index's own two ids, 1 (head) and 3 (end), stay registered.
        index.insert(makeEntry(0, i));
    }
}

// Makes `h` follow the head handle, then moves it to `position`.
void place(PositionHandle& h, MessageIndex& index, std::int32_t position) {
    // A handle without an id in this index draws exactly one from the counter here; one that
    // already has an id there keeps it. Tests that predict ids rely on this.
    h = index.head();
    // The move goes through the id, so `h` must be registered by now. `position` may run from 0 to
    // the entry count, which is the end, and must not be negative: as unsigned, -1 would become
    // 4294967295 steps.
    index.advanceBy(h.id(), static_cast<std::uint32_t>(position));
}

TEST(PositionHandle, DefaultHasNoIdAndNoOwner) {
    PositionHandle h;
    EXPECT_EQ(h.id(), PositionHandle::kNoId);
    EXPECT_EQ(h.owner(), nullptr);
    // With no owner there is no registry to ask, so both calls must return without touching
    // anything.
    h.release();
    h.advance();
    EXPECT_EQ(h.id(), PositionHandle::kNoId);
}

TEST(PositionHandle, CopyOfRegisteredHandleTakesFreshIdAtSamePosition) {
    MessageIndex index;
    fill(index, 4);
    PositionHandle a;
    place(a, index, 2);
    // Read only after the handles above exist, since registering them moves the counter too.
    const std::int32_t nextBefore = index.nextHandleId();

    PositionHandle b(a);

    EXPECT_EQ(b.id(), nextBefore);
    EXPECT_NE(b.id(), a.id());
    EXPECT_EQ(b.owner(), &index);
    EXPECT_EQ(index.nextHandleId(), nextBefore + 1);
    EXPECT_EQ(index.positionOf(b.id()), 2);
    // Equality goes by position within one index and not by id: the ids differ, yet both handles
    // answer 2.
    EXPECT_TRUE(a == b);

    b.release();
    EXPECT_EQ(b.id(), PositionHandle::kNoId);
    EXPECT_EQ(b.owner(), &index);  // the owner stays
    EXPECT_EQ(index.positionOf(a.id()), 2);  // the first one is still registered
}

TEST(PositionHandle, CopyOfUnregisteredHandleIsUnregistered) {
    MessageIndex index;
    fill(index, 2);
    PositionHandle a;
    place(a, index, 1);
    a.release();
    const std::int32_t nextBefore = index.nextHandleId();
    const auto idsBefore = index.registeredIds();

    // Neither source has an id: `a` was released but still names its index, and the temporary
    // never had an owner. Copying them must leave both the counter and the registry as they were.
    PositionHandle b(a);
    PositionHandle c{PositionHandle()};

    EXPECT_EQ(b.id(), PositionHandle::kNoId);
    EXPECT_EQ(b.owner(), &index);
    EXPECT_EQ(c.id(), PositionHandle::kNoId);
    EXPECT_EQ(c.owner(), nullptr);
    EXPECT_EQ(index.nextHandleId(), nextBefore);
    EXPECT_EQ(index.registeredIds(), idsBefore);
}

TEST(PositionHandle, AssignKeepsHeldIdAndMovesIt) {
    MessageIndex index;
    fill(index, 5);
    PositionHandle a;
    place(a, index, 4);
    PositionHandle b;
    place(b, index, 1);
    const std::int32_t bId = b.id();
    const std::int32_t nextBefore = index.nextHandleId();

    // Both handles belong to the same index, so the id `b` holds is moved from position 1 to 4
    // instead of being swapped for a new one. Whoever stored that id can go on using it.
    b = a;

    EXPECT_EQ(b.id(), bId);
    EXPECT_EQ(index.positionOf(bId), 4);
    EXPECT_EQ(index.nextHandleId(), nextBefore);
    EXPECT_EQ(index.positionOf(a.id()), 4);
}

TEST(PositionHandle, AssignToHandleWithoutIdTakesFreshId) {
    MessageIndex index;
    fill(index, 3);
    PositionHandle a;
    place(a, index, 2);
    PositionHandle b;
    // `b` is still without an id here, so the value read is the one the assignment will hand out.
    const std::int32_t nextBefore = index.nextHandleId();

    b = a;

    EXPECT_EQ(b.id(), nextBefore);
    EXPECT_EQ(b.owner(), &index);
    EXPECT_EQ(index.positionOf(b.id()), 2);
    EXPECT_EQ(index.nextHandleId(), nextBefore + 1);
}

TEST(PositionHandle, AssignFromUnregisteredHandleUnregisters) {
    MessageIndex index;
    fill(index, 3);
    PositionHandle gone;
    place(gone, index, 1);
    gone.release();
    PositionHandle b;
    place(b, index, 2);
    const std::int32_t bId = b.id();

    b = gone;

    EXPECT_EQ(b.id(), PositionHandle::kNoId);
    EXPECT_EQ(b.owner(), &index);
    // The registry answers -1 for an id it doesn't know. The old id is kept in `bId` because `b`
    // itself no longer has it.
    EXPECT_EQ(index.positionOf(bId), -1);
    EXPECT_EQ(index.registeredIds(), (std::vector<std::int32_t>{1, 3}));
}

TEST(PositionHandle, SelfAssignKeepsRegistration) {
    MessageIndex index;
    fill(index, 3);
    PositionHandle a;
    place(a, index, 2);
    const std::int32_t id = a.id();
    // Going through a reference avoids the warning some compilers give for a plain `a = a`.
    PositionHandle& alias = a;
    // An assignment that released the target before reading the source would lose id and position
    // here, as both are the same object.
    a = alias;
    EXPECT_EQ(a.id(), id);
    EXPECT_EQ(index.positionOf(id), 2);
}

TEST(PositionHandle, AssignFromOtherIndexReleasesInTheOldOne) {
    // Both indexes are declared before the handles. Locals are destroyed in reverse order, so each
    // handle releases itself in an index that still exists.
    MessageIndex first;
    MessageIndex second;
    fill(first, 2);
    fill(second, 3);
    PositionHandle a;
    place(a, first, 1);
    const std::int32_t aId = a.id();
    PositionHandle inSecond;
    place(inSecond, second, 2);

    // Ids count per index, so the old one means nothing in `second`: `a` must give it up in
    // `first` and draw another from `second`.
    a = inSecond;

    EXPECT_EQ(a.owner(), &second);
    EXPECT_EQ(first.positionOf(aId), -1);  // not left behind in the first index
    EXPECT_EQ(second.positionOf(a.id()), 2);
    EXPECT_NE(a.id(), inSecond.id());

    a = PositionHandle();  // to no owner: released, no owner
    EXPECT_EQ(a.id(), PositionHandle::kNoId);
    EXPECT_EQ(a.owner(), nullptr);
    EXPECT_EQ(second.positionOf(inSecond.id()), 2);
    // Head, end and `inSecond` remain; a fourth registration would be the one `a` left behind.
    EXPECT_EQ(second.registrySize(), 3U);
}

TEST(PositionHandle, DestructionReleases) {
    MessageIndex index;
    fill(index, 1);
    std::int32_t id = PositionHandle::kNoId;
    {
        PositionHandle h;
        place(h, index, 1);
        id = h.id();
        // Proves the id was registered, so that the -1 below can only come from the destructor.
        // Position 1 of a one-entry index is its end.
        ASSERT_EQ(index.positionOf(id), 1);
    }
    EXPECT_EQ(index.positionOf(id), -1);
    EXPECT_EQ(index.registeredIds(), (std::vector<std::int32_t>{1, 3}));
}

TEST(PositionHandle, ReleaseTwiceIsHarmless) {
    MessageIndex index;
    PositionHandle h(index.head());
    const std::int32_t id = h.id();
    h.release();
    h.release();
    EXPECT_EQ(index.positionOf(id), -1);
    // Id 1 is the head handle that `h` was copied from; releasing the copy, even twice, must leave
    // it registered.
    EXPECT_EQ(index.positionOf(1), 0);
}

TEST(PositionHandle, AdvanceMovesOneAndStopsAtEnd) {
    MessageIndex index;
    fill(index, 2);
    PositionHandle h(index.head());
    h.advance();
    EXPECT_EQ(index.positionOf(h.id()), 1);
    // The entry tagged 1 shows that the handle reached the second entry and not just a higher
    // number.
    EXPECT_EQ(index.entryAt(h.id())->segment, 1);
    h.advance();
    EXPECT_EQ(index.positionOf(h.id()), 2);
    EXPECT_TRUE(h == index.end());
    h.advance();  // at the end: stays
    EXPECT_EQ(index.positionOf(h.id()), 2);
    // The end is a position without an entry, hence the null pointer.
    EXPECT_EQ(index.entryAt(h.id()), nullptr);
}

TEST(PositionHandle, AdvanceOfUnregisteredHandleDoesNothing) {
    MessageIndex index;
    fill(index, 2);
    PositionHandle h(index.head());
    h.release();
    h.advance();
    EXPECT_EQ(h.id(), PositionHandle::kNoId);
    EXPECT_EQ(index.registeredIds(), (std::vector<std::int32_t>{1, 3}));
}

TEST(PositionHandle, Equality) {
    MessageIndex index;
    MessageIndex other;
    fill(index, 3);
    PositionHandle at1;
    place(at1, index, 1);
    PositionHandle alsoAt1;
    place(alsoAt1, index, 1);
    PositionHandle at2;
    place(at2, index, 2);
    PositionHandle released;
    place(released, index, 1);
    released.release();
    PositionHandle alsoReleased;
    place(alsoReleased, index, 0);
    alsoReleased.release();
    PositionHandle otherAt1;
    place(otherAt1, other, 0);
    PositionHandle none;
    PositionHandle alsoNone;

    EXPECT_TRUE(at1 == alsoAt1);
    EXPECT_TRUE(at1 == at1);
    EXPECT_FALSE(at1 == at2);
    EXPECT_FALSE(at1 == released);
    EXPECT_FALSE(released == at1);
    EXPECT_TRUE(released == alsoReleased);  // both answer -1 in the same index
    EXPECT_FALSE(at1 == otherAt1);
    EXPECT_FALSE(none == alsoNone);  // no owner: never equal
    // Without an owner a handle doesn't even equal itself, so a search by == can't find one.
    EXPECT_FALSE(none == none);
    EXPECT_FALSE(at1 == none);
    EXPECT_FALSE(none == at1);
}

// After INT32_MAX the counter goes on at INT32_MIN; -1 and every registered id are
// stepped over, and handles made on both sides of the wrap keep their positions.
TEST(PositionHandle, IdCounterWrapsWithoutMinusOneOrRegisteredIds) {
    MessageIndex index;
    // Six entries give seven positions, 0 to 6 with the end, which is why the loops below take
    // their positions modulo 7.
    fill(index, 6);

    // Long-lived handles whose ids the wrapped counter will meet again.
    index.setNextHandleIdForTesting(kMin);
    PositionHandle atMin;
    place(atMin, index, 1);
    PositionHandle atMinPlus1;
    place(atMinPlus1, index, 2);
    index.setNextHandleIdForTesting(4);
    PositionHandle at4;
    place(at4, index, 3);
    // The ids expected after the wrap depend on these three being held, so the test stops here if
    // one is off.
    ASSERT_EQ(atMin.id(), kMin);
    ASSERT_EQ(atMinPlus1.id(), kMin + 1);
    ASSERT_EQ(at4.id(), 4);

    std::vector<PositionHandle> made;
    // Growth could copy the handles, and a copy of a registered handle draws a fresh id, which
    // would upset the exact ids below. Nine are made, so 16 is enough.
    made.reserve(16);
    std::vector<std::int32_t> expectedPositions;
    index.setNextHandleIdForTesting(kMax - 1);
    for (std::int32_t i = 0; i < 4; ++i) {
        made.emplace_back();
        place(made.back(), index, i % 7);
        expectedPositions.push_back(i % 7);
    }
    // kMax - 1, kMax, then kMin and kMin + 1 are taken: kMin + 2, kMin + 3.
    EXPECT_EQ(made[0].id(), kMax - 1);
    EXPECT_EQ(made[1].id(), kMax);
    EXPECT_EQ(made[2].id(), kMin + 2);
    EXPECT_EQ(made[3].id(), kMin + 3);

    index.setNextHandleIdForTesting(-3);
    for (std::int32_t i = 0; i < 5; ++i) {
        made.emplace_back();
        // Gives positions 3, 4, 5, 6 and 0, so `made[7]` stands at the end and `made[8]` at the
        // first entry.
        place(made.back(), index, (i + 3) % 7);
        expectedPositions.push_back((i + 3) % 7);
    }
    // -3, -2, then -1 is skipped, 0 is free, 1 (head) and 3 (end) are taken, 2 is free,
    // 4 is held: 5.
    EXPECT_EQ(made[4].id(), -3);
    EXPECT_EQ(made[5].id(), -2);
    EXPECT_EQ(made[6].id(), 0);
    EXPECT_EQ(made[7].id(), 2);
    EXPECT_EQ(made[8].id(), 5);
    EXPECT_EQ(index.nextHandleId(), 6);

    // No id twice, never -1, and the registry lists them in unsigned order.
    const std::vector<std::int32_t> ids = index.registeredIds();
    std::set<std::int32_t> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
    EXPECT_EQ(unique.count(-1), 0U);
    // Seen as unsigned, negative ids come after INT32_MAX: 0 to 5, then kMax - 1, kMax, kMin to
    // kMin + 3, and last -3 and -2.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](std::int32_t a, std::int32_t b) {
        return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b);
    }));
    // Head and end, the three long-lived handles and the nine made here: 14 ids.
    EXPECT_EQ(ids.size(), 2U + 3U + made.size());

    // Positions right, and still shifted by an insert in front of them.
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(index.positionOf(made[i].id()), expectedPositions[i]) << i;
    }
    EXPECT_EQ(index.positionOf(atMin.id()), 1);
    // Priority 5 goes ahead of the priority 0 entries, to position 0. Every handle checked below
    // follows its entry one place back, and the end goes from 6 to 7.
    index.insert(makeEntry(5, 99));
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(index.positionOf(made[i].id()), expectedPositions[i] + 1) << i;
    }
    EXPECT_EQ(index.positionOf(atMin.id()), 2);
    EXPECT_EQ(index.positionOf(atMinPlus1.id()), 3);
    EXPECT_EQ(index.positionOf(at4.id()), 4);
    EXPECT_EQ(index.positionOf(3), 7);

    // A copy made after the wrap works like any other.
    PositionHandle copy(made[6]);
    EXPECT_EQ(index.positionOf(copy.id()), index.positionOf(made[6].id()));
    EXPECT_TRUE(copy == made[6]);
}

TEST(PositionHandle, IdCounterAtMaxGivesMaxThenWraps) {
    MessageIndex index;
    index.setNextHandleIdForTesting(kMax);
    PositionHandle a(index.head());
    EXPECT_EQ(a.id(), kMax);
    // The step past kMax lands on kMin, which the next copy then takes.
    EXPECT_EQ(index.nextHandleId(), kMin);
    PositionHandle b(index.head());
    EXPECT_EQ(b.id(), kMin);
    EXPECT_EQ(index.positionOf(b.id()), 0);
}

TEST(PositionHandle, IdCounterAtMinusOneSkipsIt) {
    MessageIndex index;
    index.setNextHandleIdForTesting(-1);
    // The returned handle draws its id like any other: -1 is passed over and 0 is free.
    PositionHandle a = index.insert(makeEntry(0, 0));
    EXPECT_EQ(a.id(), 0);
    EXPECT_EQ(index.positionOf(a.id()), 0);
    PositionHandle b = index.insert(makeEntry(0, 1));
    EXPECT_EQ(b.id(), 2);  // 1 is the head handle
    // An equal priority goes behind the entry already there, so the second insert is at 1 and the
    // end, id 3, at 2.
    EXPECT_EQ(index.positionOf(b.id()), 1);
    EXPECT_EQ(index.positionOf(3), 2);
}

}  // namespace
}  // namespace tavorne
