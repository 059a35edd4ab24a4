// The priority-ordered catalogue of every indexed message (higher priority first,
// arrival order within one priority) with its registry of position handles.
//
// Entries are only ever added; once inserted an entry never changes or moves relative
// to the others. Not thread-safe: filled by the start-up scan before the storage is
// shared, then used only under the storage's lock.
//
// Storage: every entry once, in arrival order, plus one 32-bit arrival number per
// position (position p names arrivals[order[p]]), both in page mappings: 68 bytes per
// entry (a 64-byte entry, one cache line, and its 4-byte place in the order), and a
// look-up by position is two loads. The entry count per priority gives an
// insertion point without a search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/HandleRegistry.h"
#include "index/IndexEntry.h"
#include "index/PositionHandle.h"
#include "support/CpuHints.h"
#include "support/PageBuffer.h"
#include "support/PageFaultAhead.h"

namespace tavorne {

class MessageIndex {
public:
    // Empty index; the registry holds exactly {1 -> 0, 3 -> 0} (head and end handles)
    // and the next handle id is 4.
    MessageIndex();
    ~MessageIndex();
    MessageIndex(const MessageIndex&) = delete;
    MessageIndex& operator=(const MessageIndex&) = delete;

    static constexpr std::int32_t kMinPriority = -128;
    static constexpr std::int32_t kMaxPriority = 127;

    // True for the priorities an entry may have (a sign-extended header byte).
    static constexpr bool acceptsPriority(std::int32_t priority) noexcept {
        return priority >= kMinPriority && priority <= kMaxPriority;
    }
    static constexpr std::size_t kPriorityCount = 256;
    // Slot of a priority among the kPriorityCount: 127 -> 0, ..., -128 -> 255, the order
    // of the index.
    static constexpr std::size_t slotOf(std::int32_t priority) noexcept {
        return static_cast<std::size_t>(kMaxPriority - priority);
    }

    // Inserts a copy of `entry` after every entry of greater or equal priority, shifts
    // the registered handles at or after that place (each registered position p >= k
    // becomes p + 1), and returns a new handle registered at the new entry. Linear in
    // the number of entries after the new one (a move of 4 bytes each) and in the
    // number of registered handles; loading many entries at once is BulkLoad's work.
    //
    // `entry.priority` must lie in -128..127 (a sign-extended header byte, as the scan
    // builds it); an entry outside that range, or one more entry when the index already
    // holds INT32_MAX, is not inserted and an unregistered handle (id -1) comes back.
    // Throws std::bad_alloc when memory runs out; the index is unchanged then.
    PositionHandle insert(const IndexEntry& entry);

    // Many entries at once, in linear time: the start-up scan's way of filling the
    // index. add() each entry in arrival order, then finish() (the destructor finishes
    // a load that was not finished). Afterwards the entries, the registry (ids and
    // positions) and the id counter are exactly what insert(entry).release() per added
    // entry, in the same order, would have left; an entry that insert would refuse
    // (priority out of range, or beyond INT32_MAX entries) is left out the same way.
    //
    // Between construction and finish() the index must not be used otherwise; one load
    // at a time. add() makes no heap allocation per entry: the arrays grow by whole
    // mappings, doubling. The load must not outlive its index.
    class BulkLoad {
    public:
        explicit BulkLoad(MessageIndex& index) noexcept;
        ~BulkLoad();
        BulkLoad(const BulkLoad&) = delete;
        BulkLoad& operator=(const BulkLoad&) = delete;

        // Adds a copy of `entry`. Throws std::bad_alloc when the arrays cannot grow;
        // the entries added before stay in the load (and finish() places them).
        void add(const IndexEntry& entry) {
            if (arrivalCount_ < roomEnd_ && acceptsPriority(entry.priority)) {
                // Room for this arrival, its priority slot and its place in the order is
                // reserved.
                (void)index_->arrivals_.append(&entry, sizeof(IndexEntry));
                const std::size_t slot = slotOf(entry.priority);
                slots_.data()[arrivalCount_ - firstArrival_] = static_cast<unsigned char>(slot);
                ++arrivalCount_;
                ++added_[slot];
                faultAhead_.advance(arrivalCount_);
                return;
            }
            addWithGrowth(entry);
        }

        // A hint that about `moreEntries` further entries follow: room for them is
        // reserved at once (address space only; pages are taken as entries fill them),
        // so that the arrays need not grow step by step. Ignored where the room cannot
        // be had; changes no result. When the room is large and the index was empty, a
        // helper thread makes the pages of the three arrays present a bounded window
        // ahead of the entries added, within what stillToCome() last said (PageFaultAhead),
        // until the arrays would grow or the load finishes; the window follows the entries
        // actually added, so a hint far above them takes no more memory than they need.
        void expect(std::size_t moreEntries) noexcept;
        // About `moreEntries` further entries are still to come, as far as the caller
        // can tell now: the pages that expect()'s helper makes present ahead stay within
        // them. Until the first call it makes none present. Changes no result.
        void stillToCome(std::size_t moreEntries) noexcept {
            const std::size_t at = arrivalCount_;
            faultAhead_.limit(moreEntries > SIZE_MAX - at ? SIZE_MAX : at + moreEntries);
        }
        // Entries added so far.
        std::size_t added() const noexcept { return arrivalCount_ - firstArrival_; }

        // Puts the added entries in their places, moves the registered handles, advances
        // the id counter and gives back unused pages. Allocates nothing. A second call
        // does nothing; add() after finish() is not allowed.
        void finish() noexcept;

    private:
        void addWithGrowth(const IndexEntry& entry);
        // roomEnd_ from what the three arrays hold now.
        void measureRoom() noexcept;

        MessageIndex* index_;        // null once finished
        std::uint32_t firstArrival_; // arrival number of the load's first entry
        std::uint32_t arrivalCount_; // arrivals held, those of the load included
        std::uint32_t roomEnd_;      // arrivals that fit in the three arrays without growth
        std::array<std::uint32_t, kPriorityCount> added_{};  // added entries per priority slot
        // The priority slot of each added entry, one byte per arrival: finish() places
        // the entries from these instead of reading every entry back from memory.
        PageBuffer slots_;
        // Pages made present ahead of add() while the room reserved by expect() lasts.
        PageFaultAhead faultAhead_;
    };

    std::int32_t count() const noexcept { return static_cast<std::int32_t>(count_); }
    // Registered position of `id`, or -1 when it is not registered.
    std::int32_t positionOf(std::int32_t id) const noexcept {
        if (id == PositionHandle::kNoId) return -1;
        const std::int32_t* position = handleRegistry_.find(id);
        return position != nullptr ? *position : -1;
    }
    // The entry at `id`'s position; null when `id` is not registered or its position is
    // not below count() (the end). The pointer stays valid until the next insert or
    // bulk load (entries are held in one array that may move as it grows).
    const IndexEntry* entryAt(std::int32_t id) const noexcept {
        const std::int32_t position = positionOf(id);
        if (position < 0 || position >= count()) return nullptr;
        return &arrivals()[arrivalAt(position)];
    }
    // The entry at `position`, 0 <= position < count(); constant time. A position
    // outside that range yields a shared all-zero entry instead of reading out of
    // bounds.
    const IndexEntry& entryAtPosition(std::int32_t position) const noexcept;

    // The entries in arrival order (the order the scan met them: segment by segment,
    // each in file order), for readers that walk the segment files once. arrivalAt
    // gives the arrival number of the entry at `position` (0 <= position < count());
    // entryAtArrival the entry with that number (0 <= arrival < count()).
    // An index whose entries are all of one priority is in arrival order (each priority
    // keeps its arrivals in order), so the order is not read then: a peek's look-up is
    // one access to memory instead of two in a row.
    std::uint32_t arrivalAt(std::int32_t position) const noexcept {
        return orderIsArrival_ ? static_cast<std::uint32_t>(position) : order()[position];
    }
    const IndexEntry& entryAtArrival(std::uint32_t arrival) const noexcept { return arrivals()[arrival]; }

    // Asks the processor to bring the entry at `position` into its cache; nothing for a
    // position outside 0..count()-1. It only reads the order and the entries, which do
    // not change once the index is built, so it may run without the storage's lock
    // (never during a bulk load or an insert).
    void prefetchPosition(std::int32_t position) const noexcept {
        if (position < 0 || static_cast<std::uint32_t>(position) >= count_) return;
        cpu::prefetchKept(arrivals() + arrivalAt(position));
    }

    // Reads the order and the fields of the entry at `position` that a peek consults
    // (removed, segment, offset, what the scan saw of the frame), so that both are in
    // this core's cache when the call returns; nothing for a position outside 0..count()-1. Unlike a prefetch these
    // are loads: they have completed before any later locked instruction (taking a
    // lock) completes, so the memory waits fall before the lock, not under it. Like
    // prefetchPosition it reads only what does not change once the index is built.
    void loadPosition(std::int32_t position) const noexcept {
        if (position < 0 || static_cast<std::uint32_t>(position) >= count_) return;
        const IndexEntry& entry = arrivals()[arrivalAt(position)];
        cpu::keepLoaded(entry.segment);
        cpu::keepLoaded(entry.offset);
        cpu::keepLoaded(entry.removed);
        cpu::keepLoaded(entry.seenBodyLength);
    }

    // headHandle re-anchored at position 0 / endHandle at count(). The references stay
    // valid for the life of the index. A head or end handle that has lost its id (a
    // caller released the reference it was given) first takes a fresh id from the
    // counter: registering its id -1 would give -1 a position, while -1 means "no id".
    // Throws std::bad_alloc only when such a fresh id cannot be registered; the handle
    // is then left without an id, as it was.
    PositionHandle& head() {
        if (headHandle_.id_ == PositionHandle::kNoId) return reregister(headHandle_, 0);
        setPosition(headHandle_.id_, 0);
        return headHandle_;
    }
    PositionHandle& end() {
        if (endHandle_.id_ == PositionHandle::kNoId) return reregister(endHandle_, count());
        setPosition(endHandle_.id_, count());
        return endHandle_;
    }

    // Moves registered `id` forward by `steps`, stopping at count(): the result of
    // `steps` single advances that stop at the end, in constant time. An id that is not
    // registered is left alone.
    void advanceBy(std::int32_t id, std::uint32_t steps) noexcept;

    // Introspection for tests and tools. registeredIds() lists the ids in the
    // registry's order (ids read as unsigned, ascending).
    std::size_t registrySize() const noexcept;
    std::vector<std::int32_t> registeredIds() const;
    std::int32_t nextHandleId() const noexcept;
    // Bytes held for the entries and their order (page mappings, whole pages), for
    // measurements.
    std::size_t storageBytes() const noexcept { return arrivals_.capacity() + order_.capacity(); }
    // Test-only: puts the id counter where a test needs it (for example near its wrap).
    void setNextHandleIdForTesting(std::int32_t next) noexcept;

private:
    friend class PositionHandle;
    // Hands out the next id; never -1 and never an id that is still registered. The
    // counter grows by one per id; after INT32_MAX it wraps to INT32_MIN and goes on,
    // stepping over -1 and over every registered id.
    std::int32_t takeHandleId() noexcept;
    // Registers `id` at `position` (replacing any position it had). May throw
    // std::bad_alloc when the id is new; nothing changes then.
    void setPosition(std::int32_t id, std::int32_t position) { handleRegistry_.set(id, position); }
    void unregister(std::int32_t id) noexcept { handleRegistry_.erase(id); }
    // head() and end() for a handle that has lost its id: a fresh id, kept only once it
    // is registered at `position`.
    PositionHandle& reregister(PositionHandle& handle, std::int32_t position);
    // One step forward; a registered position that has reached count() stays there.
    void advanceOne(std::int32_t id) noexcept;

    // Sets orderIsArrival_ from the counts per priority, after they change.
    void noteOrder() noexcept;
    // The number of entries whose priority is >= `priority`: where insert places it.
    std::uint32_t insertionPoint(std::int32_t priority) const noexcept;
    // The id counter after `n` calls of takeHandleId, each id released at once (only
    // the ids registered now are stepped over). Its cost grows with the registry size,
    // not with n.
    void skipHandleIds(std::uint32_t n) noexcept;

    const IndexEntry* arrivals() const noexcept {
        return reinterpret_cast<const IndexEntry*>(arrivals_.data());
    }
    const std::uint32_t* order() const noexcept {
        return reinterpret_cast<const std::uint32_t*>(order_.data());
    }
    std::uint32_t* order() noexcept { return reinterpret_cast<std::uint32_t*>(order_.data()); }

    PageBuffer arrivals_;  // IndexEntry per message, in arrival order
    PageBuffer order_;     // arrival number (std::uint32_t) per position
    std::uint32_t count_ = 0;
    std::array<std::uint32_t, kPriorityCount> priorityCounts_{};
    // True while at most one priority has entries: order()[p] == p for every position.
    bool orderIsArrival_ = true;
    // The members every peek writes under the storage's lock, on a cache line of their
    // own (the index is aligned to a line and fills whole lines): the ones above are
    // read by other threads outside the lock (loadPosition), and sharing their line
    // would send it away from those threads at every write.
    alignas(cpu::kCacheLine) HandleRegistry handleRegistry_;
    std::int32_t nextHandleId_ = 1;
    // Declared last, so they are destroyed first, while the registry still exists.
    PositionHandle headHandle_;
    PositionHandle endHandle_;
};

}  // namespace tavorne
