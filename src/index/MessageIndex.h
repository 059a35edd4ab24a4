// The priority-ordered catalogue of every indexed message (higher priority first,
// arrival order within one priority) with its registry of position handles.
//
// Entries are only ever added; once inserted an entry never changes or moves relative
// to the others. Not thread-safe: filled by the start-up scan before the storage is
// shared, then used only under the storage's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/HandleRegistry.h"
#include "index/IndexEntry.h"
#include "index/PositionHandle.h"
#include "index/PriorityBuckets.h"

namespace tavorne {

class MessageIndex {
public:
    // Empty index; the registry holds exactly {1 -> 0, 3 -> 0} (head and end handles)
    // and the next handle id is 4.
    MessageIndex();
    ~MessageIndex();
    MessageIndex(const MessageIndex&) = delete;
    MessageIndex& operator=(const MessageIndex&) = delete;

    // Inserts a copy of `entry` after every entry of greater or equal priority, shifts
    // the registered handles at or after that place (each registered position p >= k
    // becomes p + 1), and returns a new handle registered at the new entry. Constant
    // time in the number of entries, linear in the number of registered handles.
    //
    // `entry.priority` must lie in -128..127 (a sign-extended header byte, as the scan
    // builds it); an entry outside that range, or one more entry when the index already
    // holds INT32_MAX, is not inserted and an unregistered handle (id -1) comes back.
    // Throws std::bad_alloc when memory runs out; the index is unchanged then.
    PositionHandle insert(const IndexEntry& entry);

    std::int32_t count() const noexcept;
    // Registered position of `id`, or -1 when it is not registered.
    std::int32_t positionOf(std::int32_t id) const noexcept;
    // The entry at `id`'s position; null when `id` is not registered or its position is
    // not below count() (the end). The pointer stays valid for the life of the index.
    const IndexEntry* entryAt(std::int32_t id) const noexcept;
    // The entry at `position`, 0 <= position < count(); O(log 256). A position outside
    // that range yields a shared all-zero entry instead of reading out of bounds.
    const IndexEntry& entryAtPosition(std::int32_t position) const noexcept;

    // headHandle re-anchored at position 0 / endHandle at count(). The references stay
    // valid for the life of the index.
    PositionHandle& head();
    PositionHandle& end();

    // Moves registered `id` forward by `steps`, stopping at count(): the result of
    // `steps` single advances that stop at the end, in constant time. An id that is not
    // registered is left alone.
    void advanceBy(std::int32_t id, std::uint32_t steps) noexcept;

    // Introspection for tests and tools. registeredIds() lists the ids in the
    // registry's order (ids read as unsigned, ascending).
    std::size_t registrySize() const noexcept;
    std::vector<std::int32_t> registeredIds() const;
    std::int32_t nextHandleId() const noexcept;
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
    void setPosition(std::int32_t id, std::int32_t position);
    void unregister(std::int32_t id) noexcept;
    // One step forward; a registered position that has reached count() stays there.
    void advanceOne(std::int32_t id) noexcept;

    PriorityBuckets entries_;
    HandleRegistry handleRegistry_;
    std::int32_t nextHandleId_ = 1;
    // Declared last, so they are destroyed first, while the registry still exists.
    PositionHandle headHandle_;
    PositionHandle endHandle_;
};

}  // namespace tavorne
