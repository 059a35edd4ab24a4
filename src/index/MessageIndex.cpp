#include "index/MessageIndex.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

namespace tavorne {

namespace {
constexpr std::uint32_t kMaxEntries = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
const IndexEntry kNoEntry{};

// How far ahead of the entries added a bulk load has their pages made present (8 MiB of
// entries), and the least room reserved ahead for which a helper is worth its thread (16
// MiB of entries): below it, where a fresh process's first thread and the pages made
// present past the last entry weigh more, the scan takes its page faults itself.
constexpr std::size_t kFaultAheadEntries = std::size_t{1} << 17;
constexpr std::size_t kFaultAheadFromEntries = std::size_t{1} << 18;
}  // namespace

MessageIndex::MessageIndex() {
    // The head handle follows a transient handle of the fixed id 0 at position 0; the
    // end handle follows a transient one with the next id at the count of the empty
    // index. Afterwards the registry holds {1 -> 0, 3 -> 0} and the next id is 4.
    {
        PositionHandle transient(0, this);
        setPosition(transient.id_, 0);
        headHandle_ = transient;
        transient.release();
    }
    {
        PositionHandle transient(takeHandleId(), this);
        setPosition(transient.id_, count());
        endHandle_ = transient;
        transient.release();
    }
}

MessageIndex::~MessageIndex() {
    endHandle_.release();
    headHandle_.release();
}

PositionHandle MessageIndex::insert(const IndexEntry& entry) {
    if (!acceptsPriority(entry.priority) || count_ >= kMaxEntries) {
        return PositionHandle(PositionHandle::kNoId, this);
    }
    handleRegistry_.reserveOneMore();  // so that registering the new handle cannot fail
    const std::size_t newCount = std::size_t{count_} + 1;
    if (!arrivals_.reserve(newCount * sizeof(IndexEntry)) || !order_.reserve(newCount * sizeof(std::uint32_t))) {
        throw std::bad_alloc();
    }
    const std::uint32_t k = insertionPoint(entry.priority);
    (void)arrivals_.append(&entry, sizeof(IndexEntry));  // reserved above
    (void)order_.resize(newCount * sizeof(std::uint32_t));
    std::uint32_t* const positions = order();
    std::memmove(positions + k + 1, positions + k, (count_ - k) * sizeof(std::uint32_t));
    positions[k] = count_;  // the new entry's arrival number
    ++priorityCounts_[slotOf(entry.priority)];
    ++count_;
    noteOrder();
    handleRegistry_.shiftForInsert(k, count_);
    const std::int32_t id = takeHandleId();
    handleRegistry_.set(id, static_cast<std::int32_t>(k));
    return PositionHandle(id, this);
}

std::uint32_t MessageIndex::insertionPoint(std::int32_t priority) const noexcept {
    std::uint32_t before = 0;
    for (std::size_t slot = 0; slot <= slotOf(priority); ++slot) {
        before += priorityCounts_[slot];
    }
    return before;
}

MessageIndex::BulkLoad::BulkLoad(MessageIndex& index) noexcept
    : index_(&index), firstArrival_(index.count_), arrivalCount_(index.count_), roomEnd_(index.count_) {}

MessageIndex::BulkLoad::~BulkLoad() {
    finish();
}

void MessageIndex::BulkLoad::addWithGrowth(const IndexEntry& entry) {
    if (!acceptsPriority(entry.priority) || arrivalCount_ >= kMaxEntries) {
        return;  // insert would refuse it too
    }
    faultAhead_.stop();  // the arrays may move as they grow
    MessageIndex& index = *index_;
    // Grow the arrivals, then reserve the order for as many arrivals as they can hold,
    // so that the next additions take the short path and finish() needs no memory.
    const std::size_t wanted = std::size_t{arrivalCount_} + 1;
    if (!index.arrivals_.reserve(wanted * sizeof(IndexEntry))) throw std::bad_alloc();
    const std::size_t room =
        std::min<std::size_t>(index.arrivals_.capacity() / sizeof(IndexEntry), kMaxEntries);
    if (!index.order_.reserve(room * sizeof(std::uint32_t)) &&
        !index.order_.reserve(wanted * sizeof(std::uint32_t))) {
        throw std::bad_alloc();
    }
    if (!slots_.reserve(room - firstArrival_) && !slots_.reserve(wanted - firstArrival_)) {
        throw std::bad_alloc();
    }
    measureRoom();
    add(entry);
}

void MessageIndex::BulkLoad::measureRoom() noexcept {
    const MessageIndex& index = *index_;
    const std::size_t room = std::min<std::size_t>(index.arrivals_.capacity() / sizeof(IndexEntry), kMaxEntries);
    roomEnd_ = static_cast<std::uint32_t>(std::min({room, index.order_.capacity() / sizeof(std::uint32_t),
                                                    std::size_t{firstArrival_} + slots_.capacity()}));
}

void MessageIndex::BulkLoad::expect(std::size_t moreEntries) noexcept {
    if (index_ == nullptr) return;
    faultAhead_.stop();  // the arrays may move
    const std::size_t wanted = std::min<std::size_t>(std::size_t{arrivalCount_} + std::min<std::size_t>(moreEntries, kMaxEntries),
                                                     kMaxEntries);
    if (wanted <= roomEnd_) return;
    // Each array on its own: one that cannot have the room grows as entries come.
    MessageIndex& index = *index_;
    (void)index.arrivals_.reserve(wanted * sizeof(IndexEntry));
    (void)index.order_.reserve(wanted * sizeof(std::uint32_t));
    (void)slots_.reserve(wanted - firstArrival_);
    measureRoom();
    if (firstArrival_ == 0 && roomEnd_ - arrivalCount_ >= kFaultAheadFromEntries) {
        // The arrays start at arrival 0 and stay where they are until they would grow.
        const PageFaultAhead::Range ranges[] = {
            {index.arrivals_.data(), index.arrivals_.capacity(), sizeof(IndexEntry)},
            {index.order_.data(), index.order_.capacity(), sizeof(std::uint32_t)},
            {slots_.data(), slots_.capacity(), 1},
        };
        (void)faultAhead_.start(ranges, std::size(ranges), arrivalCount_, kFaultAheadEntries, arrivalCount_);
    }
}

void MessageIndex::BulkLoad::finish() noexcept {
    faultAhead_.stop();  // before the arrays shrink or are given back
    if (index_ == nullptr) return;
    MessageIndex& index = *index_;
    index_ = nullptr;
    const std::uint32_t oldCount = index.count_;
    const std::uint32_t added = arrivalCount_ - oldCount;
    if (added == 0) {
        // Nothing to place; room reserved ahead (expect) is given back all the same.
        slots_ = PageBuffer();
        index.arrivals_.shrinkToFit();
        index.order_.shrinkToFit();
        return;
    }
    const std::uint32_t newCount = arrivalCount_;

    // Where each priority's group starts before and after the load (slots in index
    // order), and how many added entries sort before each group.
    std::array<std::uint32_t, kPriorityCount> oldStart{};
    std::array<std::uint32_t, kPriorityCount> newStart{};
    std::array<std::uint32_t, kPriorityCount> addedBefore{};
    {
        std::uint32_t oldAt = 0;
        std::uint32_t addedAt = 0;
        for (std::size_t slot = 0; slot < kPriorityCount; ++slot) {
            oldStart[slot] = oldAt;
            addedBefore[slot] = addedAt;
            newStart[slot] = oldAt + addedAt;
            oldAt += index.priorityCounts_[slot];
            addedAt += added_[slot];
        }
    }

    // The handles, as the run of inserts moves them: one at a position q below the old
    // count, naming an entry of priority p, is passed by every added entry of higher
    // priority; one at the old count stays at the end; one beyond it (which the
    // invariants rule out) loses its registration at the first insert. Done while the
    // old order can still tell the entry at q.
    const IndexEntry* const entries = index.arrivals();
    std::uint32_t* const positions = index.order();
    index.handleRegistry_.repositionAll([&](std::uint32_t q) -> std::int64_t {
        if (q < oldCount) {
            return std::int64_t{q} + addedBefore[slotOf(entries[positions[q]].priority)];
        }
        if (q == oldCount) return newCount;
        return -1;
    });

    // The new order, a stable counting pass: per priority, the group already there and
    // then the added entries of that priority in arrival order. The old groups move up
    // from the last to the first, each into room that no group still to move occupies.
    (void)index.order_.resize(std::size_t{newCount} * sizeof(std::uint32_t));  // reserved by add()
    for (std::size_t slot = kPriorityCount; slot-- > 0;) {
        if (newStart[slot] != oldStart[slot] && index.priorityCounts_[slot] != 0) {
            std::memmove(positions + newStart[slot], positions + oldStart[slot],
                         index.priorityCounts_[slot] * sizeof(std::uint32_t));
        }
    }
    std::array<std::uint32_t, kPriorityCount> next{};
    for (std::size_t slot = 0; slot < kPriorityCount; ++slot) {
        next[slot] = newStart[slot] + index.priorityCounts_[slot];
        index.priorityCounts_[slot] += added_[slot];
    }
    const unsigned char* const slots = slots_.data();
    for (std::uint32_t arrival = oldCount; arrival < newCount; ++arrival) {
        positions[next[slots[arrival - oldCount]]++] = arrival;
    }
    slots_ = PageBuffer();  // released: the load is done
    index.count_ = newCount;
    index.noteOrder();

    // Each insert takes an id and its handle is released at once.
    index.skipHandleIds(added);

    index.arrivals_.shrinkToFit();
    index.order_.shrinkToFit();
}

const IndexEntry& MessageIndex::entryAtPosition(std::int32_t position) const noexcept {
    if (position < 0 || position >= count()) {
        return kNoEntry;
    }
    return arrivals()[arrivalAt(position)];
}

void MessageIndex::noteOrder() noexcept {
    orderIsArrival_ = std::count_if(priorityCounts_.begin(), priorityCounts_.end(),
                                    [](std::uint32_t n) { return n != 0; }) <= 1;
}

PositionHandle& MessageIndex::reregister(PositionHandle& handle, std::int32_t position) {
    const std::int32_t id = takeHandleId();
    setPosition(id, position);
    handle.owner_ = this;
    handle.id_ = id;
    return handle;
}

void MessageIndex::advanceBy(std::int32_t id, std::uint32_t steps) noexcept {
    if (id == PositionHandle::kNoId) {
        return;
    }
    std::int32_t* position = handleRegistry_.find(id);
    if (position == nullptr || *position < 0 || *position >= count()) {
        return;
    }
    const std::int64_t target = std::int64_t{*position} + std::int64_t{steps};
    *position = static_cast<std::int32_t>(std::min<std::int64_t>(target, count()));
}

std::size_t MessageIndex::registrySize() const noexcept {
    return handleRegistry_.size();
}

std::vector<std::int32_t> MessageIndex::registeredIds() const {
    std::vector<std::int32_t> ids;
    ids.reserve(handleRegistry_.size());
    for (const HandleRegistry::Registration& r : handleRegistry_.items()) {
        ids.push_back(static_cast<std::int32_t>(r.id));
    }
    return ids;
}

std::int32_t MessageIndex::nextHandleId() const noexcept {
    return nextHandleId_;
}

void MessageIndex::setNextHandleIdForTesting(std::int32_t next) noexcept {
    nextHandleId_ = next;
}

std::int32_t MessageIndex::takeHandleId() noexcept {
    // The registry holds fewer than 2^32 - 1 ids, so a free one is always found.
    auto candidate = static_cast<std::uint32_t>(nextHandleId_);
    for (;;) {
        const auto id = static_cast<std::int32_t>(candidate);
        if (id != PositionHandle::kNoId &&
            (handleRegistry_.allBelow(id) || !handleRegistry_.contains(id))) {
            break;
        }
        ++candidate;
    }
    nextHandleId_ = static_cast<std::int32_t>(candidate + 1U);
    return static_cast<std::int32_t>(candidate);
}

void MessageIndex::skipHandleIds(std::uint32_t n) noexcept {
    // takeHandleId hands out the free ids from the counter upwards (as unsigned), never
    // -1 nor a registered id. Between the counter and the next registered id (or -1)
    // every id is free, so a whole run of them is taken in one step.
    const HandleRegistry::Items& items = handleRegistry_.items();
    constexpr std::uint32_t kNoIdBits = static_cast<std::uint32_t>(PositionHandle::kNoId);
    while (n > 0) {
        const auto counter = static_cast<std::uint32_t>(nextHandleId_);
        const auto above = std::lower_bound(
            items.begin(), items.end(), counter,
            [](const HandleRegistry::Registration& r, std::uint32_t key) { return r.id < key; });
        const std::uint32_t limit = above != items.end() ? std::min(above->id, kNoIdBits) : kNoIdBits;
        if (limit == counter) {
            nextHandleId_ = static_cast<std::int32_t>(counter + 1U);  // taken or -1: stepped over
            continue;
        }
        const std::uint32_t run = std::min(n, limit - counter);
        nextHandleId_ = static_cast<std::int32_t>(counter + run);
        n -= run;
    }
}

void MessageIndex::advanceOne(std::int32_t id) noexcept {
    advanceBy(id, 1);
}

}  // namespace tavorne
