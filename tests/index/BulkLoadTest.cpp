// MessageIndex::BulkLoad against the run of insert + release it stands for. Two indexes
// are prepared the same way (earlier inserts, handles kept at various positions, the id
// counter where the case needs it); one then inserts and releases every entry, the
// other bulk-loads them. Afterwards the entries in order, the registry (ids and
// positions), the id counter and the entries behind the kept handles must be identical.
#include "index/MessageIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "IndexTestSupport.h"

namespace tavorne {
namespace {

// What the index holds per entry: the entry (one cache line) and its place in the order.
constexpr std::size_t kBytesPerEntry = sizeof(IndexEntry) + sizeof(std::uint32_t);
static_assert(kBytesPerEntry == 68);

using testing::kMax;
using testing::kMin;
using testing::makeEntry;

using PriorityOf = std::function<std::int32_t(std::mt19937&)>;

std::vector<IndexEntry> makeArrivals(std::size_t n, std::uint32_t seed, const PriorityOf& priority,
                                     std::int32_t firstTag = 0) {
    std::mt19937 rng(seed);
    std::vector<IndexEntry> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(makeEntry(priority(rng), firstTag + static_cast<std::int32_t>(i)));
    }
    return out;
}

std::int32_t anyByte(std::mt19937& rng) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(rng()));
}
std::int32_t fewValues(std::mt19937& rng) {
    constexpr std::int32_t kValues[] = {-128, -1, 0, 5, 127};
    return kValues[rng() % 5];
}
std::int32_t allEqual(std::mt19937&) {
    return 3;
}

// One index with the handles its preparation keeps alive.
// A handle has no move: a vector that grew would copy them under fresh ids, so the room
// is made once.
struct Prepared {
    Prepared() { kept.reserve(256); }
    std::unique_ptr<MessageIndex> index = std::make_unique<MessageIndex>();
    std::vector<PositionHandle> kept;
};

// Sets an index up before the load under test; run identically on both sides.
using Preparation = std::function<void(Prepared&)>;

void expectIdentical(const MessageIndex& bulk, const MessageIndex& reference) {
    ASSERT_EQ(bulk.count(), reference.count());
    for (std::int32_t p = 0; p < reference.count(); ++p) {
        ASSERT_EQ(bulk.entryAtPosition(p), reference.entryAtPosition(p)) << "position " << p;
    }
    const std::vector<std::int32_t> ids = reference.registeredIds();
    ASSERT_EQ(bulk.registeredIds(), ids);
    for (const std::int32_t id : ids) {
        EXPECT_EQ(bulk.positionOf(id), reference.positionOf(id)) << "id " << id;
    }
    EXPECT_EQ(bulk.registrySize(), reference.registrySize());
    EXPECT_EQ(bulk.nextHandleId(), reference.nextHandleId());
}

// Prepares both sides, loads `arrivals` into one by BulkLoad and into the other by
// insert + release, and compares them, including the entry each kept handle names.
// An expectation (BulkLoad::expect) told to the load after its first `after` entries.
struct Expectation {
    std::size_t after = 0;
    std::size_t more = 0;
};

void compareLoad(const Preparation& prepare, const std::vector<IndexEntry>& arrivals,
                 std::optional<Expectation> expectation = std::nullopt) {
    Prepared bulk;
    Prepared reference;
    prepare(bulk);
    prepare(reference);
    ASSERT_NO_FATAL_FAILURE(expectIdentical(*bulk.index, *reference.index));

    std::vector<IndexEntry> namedBefore;
    for (const PositionHandle& h : reference.kept) {
        const IndexEntry* e = reference.index->entryAt(h.id());
        namedBefore.push_back(e != nullptr ? *e : IndexEntry{});
    }

    for (const IndexEntry& e : arrivals) {
        reference.index->insert(e).release();
    }
    {
        MessageIndex::BulkLoad load(*bulk.index);
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            if (expectation && expectation->after == i) load.expect(expectation->more);
            load.add(arrivals[i]);
        }
        if (expectation && expectation->after >= arrivals.size()) load.expect(expectation->more);
        load.finish();
    }
    // Whatever was reserved ahead is given back once the load is done.
    EXPECT_LE(bulk.index->storageBytes(), static_cast<std::size_t>(bulk.index->count()) * kBytesPerEntry + 2 * 4096);
    ASSERT_NO_FATAL_FAILURE(expectIdentical(*bulk.index, *reference.index));

    ASSERT_EQ(bulk.kept.size(), reference.kept.size());
    for (std::size_t i = 0; i < bulk.kept.size(); ++i) {
        ASSERT_EQ(bulk.kept[i].id(), reference.kept[i].id());
        const IndexEntry* e = bulk.index->entryAt(bulk.kept[i].id());
        if (e != nullptr) {
            EXPECT_EQ(*e, namedBefore[i]) << "kept handle " << i << " no longer names its entry";
        }
    }

    // Both stay usable in the same way afterwards.
    const IndexEntry later = makeEntry(0, 999999);
    const PositionHandle a = bulk.index->insert(later);
    const PositionHandle b = reference.index->insert(later);
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(bulk.index->positionOf(a.id()), reference.index->positionOf(b.id()));
    ASSERT_NO_FATAL_FAILURE(expectIdentical(*bulk.index, *reference.index));
}

void freshIndex(Prepared&) {}

// Earlier entries and handles kept at the head, the end, in the middle, on the last
// entry and where two handles share a position; then the head leaves position 0.
void entriesAndHandles(Prepared& p) {
    MessageIndex& index = *p.index;
    std::mt19937 rng(99);
    for (std::int32_t i = 0; i < 300; ++i) {
        PositionHandle h = index.insert(makeEntry(fewValues(rng), 100000 + i));
        if (i % 37 == 0) {
            p.kept.push_back(std::move(h));
        }
    }
    p.kept.push_back(index.head());
    p.kept.push_back(index.end());
    PositionHandle middle = index.head();
    index.advanceBy(middle.id(), 150);
    p.kept.push_back(middle);
    p.kept.push_back(middle);
    PositionHandle last = index.head();
    index.advanceBy(last.id(), static_cast<std::uint32_t>(index.count() - 1));
    p.kept.push_back(std::move(last));
    PositionHandle unregistered = index.head();
    unregistered.release();
    p.kept.push_back(std::move(unregistered));
    index.insert(makeEntry(127, 200000)).release();  // the head handle now stands at 1
}

TEST(BulkLoad, RandomPrioritiesIntoAFreshIndex) {
    compareLoad(freshIndex, makeArrivals(20000, 1, anyByte));
}

TEST(BulkLoad, FewDistinctPriorities) {
    compareLoad(freshIndex, makeArrivals(20000, 2, fewValues));
}

TEST(BulkLoad, AllPrioritiesEqual) {
    compareLoad(freshIndex, makeArrivals(20000, 3, allEqual));
}

TEST(BulkLoad, NothingAddedChangesNothing) {
    compareLoad(freshIndex, {});
    compareLoad(entriesAndHandles, {});
}

TEST(BulkLoad, OneEntry) {
    compareLoad(freshIndex, {makeEntry(-7, 1)});
}

TEST(BulkLoad, EveryPriorityOnceInBothDirections) {
    std::vector<IndexEntry> arrivals;
    for (std::int32_t p = -128; p <= 127; ++p) arrivals.push_back(makeEntry(p, p + 128));
    for (std::int32_t p = 127; p >= -128; --p) arrivals.push_back(makeEntry(p, 500 - p));
    compareLoad(freshIndex, arrivals);
}

TEST(BulkLoad, AfterEntriesWithHandlesAtManyPositions) {
    compareLoad(entriesAndHandles, makeArrivals(5000, 4, anyByte));
    compareLoad(entriesAndHandles, makeArrivals(5000, 5, fewValues));
    compareLoad(entriesAndHandles, makeArrivals(5000, 6, allEqual));
}

TEST(BulkLoad, RandomPreparationsAndLoads) {
    std::mt19937 seeds(2024);
    for (int round = 0; round < 40; ++round) {
        const auto seed = static_cast<std::uint32_t>(seeds());
        const auto prepare = [seed](Prepared& p) {
            std::mt19937 rng(seed);
            const auto inserts = rng() % 200;
            for (std::uint32_t i = 0; i < inserts; ++i) {
                PositionHandle h = p.index->insert(makeEntry(anyByte(rng), static_cast<std::int32_t>(i)));
                if (rng() % 8 == 0) p.kept.push_back(std::move(h));
            }
            const auto walkers = rng() % 6;
            for (std::uint32_t i = 0; i < walkers; ++i) {
                PositionHandle h = p.index->head();
                p.index->advanceBy(h.id(), static_cast<std::uint32_t>(rng() % (static_cast<std::uint32_t>(p.index->count()) + 2)));
                p.kept.push_back(std::move(h));
            }
        };
        std::mt19937 rng(seed ^ 0x9e3779b9U);
        const PriorityOf priority = round % 3 == 0 ? PriorityOf(anyByte) : round % 3 == 1 ? PriorityOf(fewValues)
                                                                                          : PriorityOf(allEqual);
        SCOPED_TRACE("round " + std::to_string(round));
        compareLoad(prepare, makeArrivals(rng() % 3000, seed, priority, 5000));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(BulkLoad, IdCounterCrossesIntMax) {
    // The counter goes from INT32_MAX to INT32_MIN in the middle of the load.
    const auto prepare = [](Prepared& p) { p.index->setNextHandleIdForTesting(kMax - 100); };
    compareLoad(prepare, makeArrivals(1000, 7, anyByte));
}

TEST(BulkLoad, IdCounterWrapsPastMinusOneAndStepsOverRegisteredIds) {
    // Ids -1 and 0 come next, then 1 and 3 (head and end) are still registered, and so
    // are handles made with ids inside the run that the load crosses.
    const auto prepare = [](Prepared& p) {
        MessageIndex& index = *p.index;
        for (std::int32_t i = 0; i < 10; ++i) index.insert(makeEntry(i % 3, i)).release();
        for (const std::int32_t id : {kMin + 5, -40, 7, 8, 9, 200}) {
            index.setNextHandleIdForTesting(id);
            p.kept.push_back(index.head());
        }
        index.setNextHandleIdForTesting(-60);
    };
    compareLoad(prepare, makeArrivals(1000, 8, fewValues));
}

TEST(BulkLoad, IdCounterOnARegisteredIdAndOnMinusOne) {
    for (const std::int32_t start : {1, 3, -1, -2}) {
        SCOPED_TRACE(start);
        const auto prepare = [start](Prepared& p) { p.index->setNextHandleIdForTesting(start); };
        compareLoad(prepare, makeArrivals(20, 9, anyByte));
    }
}

TEST(BulkLoad, EntriesInsertWouldRefuseAreLeftOut) {
    std::vector<IndexEntry> arrivals = makeArrivals(100, 10, anyByte);
    arrivals.insert(arrivals.begin() + 10, makeEntry(128, -1));
    arrivals.insert(arrivals.begin() + 50, makeEntry(-129, -2));
    arrivals.push_back(makeEntry(kMax, -3));
    compareLoad(freshIndex, arrivals);
    MessageIndex index;
    {
        MessageIndex::BulkLoad load(index);
        for (const IndexEntry& e : arrivals) load.add(e);
    }
    EXPECT_EQ(index.count(), 100);
}

TEST(BulkLoad, DestructorFinishesAndASecondFinishDoesNothing) {
    const std::vector<IndexEntry> arrivals = makeArrivals(3000, 11, anyByte);
    MessageIndex reference;
    for (const IndexEntry& e : arrivals) reference.insert(e).release();

    MessageIndex byDestructor;
    {
        MessageIndex::BulkLoad load(byDestructor);
        for (const IndexEntry& e : arrivals) load.add(e);
        EXPECT_EQ(byDestructor.count(), 0);  // nothing is placed before the load ends
    }
    expectIdentical(byDestructor, reference);

    MessageIndex twice;
    MessageIndex::BulkLoad load(twice);
    for (const IndexEntry& e : arrivals) load.add(e);
    load.finish();
    load.finish();
    expectIdentical(twice, reference);
}

// Room reserved ahead, for fewer, as many or more entries than come, or for more than
// can be had, before the first entry, part-way or at the end: the results are those of
// the run of inserts all the same.
TEST(BulkLoad, ExpectationsChangeNoResult) {
    const std::vector<IndexEntry> arrivals = makeArrivals(20000, 21, anyByte);
    const Expectation cases[] = {
        {0, 0},     {0, 1},      {0, 5000},   {0, 20000}, {0, 20001}, {0, 1000000},
        {0, std::numeric_limits<std::size_t>::max()}, {7000, 13000}, {7000, 100}, {7000, 500000},
        {20000, 100000},
    };
    for (const Expectation& e : cases) {
        SCOPED_TRACE("expect " + std::to_string(e.more) + " after " + std::to_string(e.after));
        compareLoad(freshIndex, arrivals, e);
        compareLoad(entriesAndHandles, arrivals, e);
    }
}

TEST(BulkLoad, SuccessiveLoadsEqualOneRunOfInserts) {
    const std::vector<IndexEntry> first = makeArrivals(4000, 12, anyByte);
    const std::vector<IndexEntry> second = makeArrivals(4000, 13, fewValues, 4000);
    MessageIndex reference;
    for (const IndexEntry& e : first) reference.insert(e).release();
    for (const IndexEntry& e : second) reference.insert(e).release();

    MessageIndex bulk;
    for (const std::vector<IndexEntry>* part : {&first, &second}) {
        MessageIndex::BulkLoad load(bulk);
        for (const IndexEntry& e : *part) load.add(e);
    }
    expectIdentical(bulk, reference);
}

TEST(BulkLoad, LargeLoadGrowsThroughHugePageSizes) {
    // Enough entries for the arrays to grow well past 2 MiB, several times.
    const std::size_t n = 300000;
    std::mt19937 rng(14);
    MessageIndex index;
    std::vector<std::uint32_t> perPriority(256);
    {
        MessageIndex::BulkLoad load(index);
        for (std::size_t i = 0; i < n; ++i) {
            const IndexEntry e = makeEntry(anyByte(rng), static_cast<std::int32_t>(i));
            ++perPriority[static_cast<std::size_t>(127 - e.priority)];
            load.add(e);
        }
    }
    ASSERT_EQ(index.count(), static_cast<std::int32_t>(n));
    // Priority groups in order, arrival order (the tag) inside each.
    std::int32_t at = 0;
    for (std::int32_t p = 127; p >= -128; --p) {
        std::int32_t lastTag = -1;
        for (std::uint32_t i = 0; i < perPriority[static_cast<std::size_t>(127 - p)]; ++i, ++at) {
            const IndexEntry& e = index.entryAtPosition(at);
            ASSERT_EQ(e.priority, p) << "position " << at;
            ASSERT_GT(e.offset, lastTag) << "position " << at;
            lastTag = e.offset;
        }
    }
    EXPECT_EQ(index.nextHandleId(), static_cast<std::int32_t>(4 + n));
    EXPECT_EQ(index.registeredIds(), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(index.positionOf(3), static_cast<std::int32_t>(n));
    // The arrays are trimmed to whole pages of what they hold.
    EXPECT_LE(index.storageBytes(), n * kBytesPerEntry + 2 * 4096);
    EXPECT_GE(index.storageBytes(), n * kBytesPerEntry);
}

}  // namespace
}  // namespace tavorne
