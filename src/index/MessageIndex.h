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

#include "index/IndexEntry.h"
#include "index/PositionHandle.h"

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
    // the registered handles at or after that place, and returns a new handle
    // registered at the new entry. Constant time in the number of entries.
    PositionHandle insert(const IndexEntry& entry);

    std::int32_t count() const noexcept;
    // Registered position of `id`, or -1 when it is not registered.
    std::int32_t positionOf(std::int32_t id) const noexcept;
    // The entry at `id`'s position; null when `id` is not registered or stands at the end.
    const IndexEntry* entryAt(std::int32_t id) const noexcept;
    // The entry at `position`, 0 <= position < count().
    const IndexEntry& entryAtPosition(std::int32_t position) const noexcept;

    // headHandle re-anchored at position 0 / endHandle at count().
    PositionHandle& head();
    PositionHandle& end();

    // Moves registered `id` forward by `steps`, stopping at count(): the result of
    // `steps` single advances that stop at the end, in constant time.
    void advanceBy(std::int32_t id, std::uint32_t steps) noexcept;

    // Introspection for tests and tools.
    std::size_t registrySize() const noexcept;
    std::vector<std::int32_t> registeredIds() const;
    std::int32_t nextHandleId() const noexcept;
    // Test-only: puts the id counter where a test needs it (for example near its wrap).
    void setNextHandleIdForTesting(std::int32_t next) noexcept;

private:
    friend class PositionHandle;
    // Hands out the next id; never -1 and never an id that is still registered.
    std::int32_t takeHandleId() noexcept;
    void setPosition(std::int32_t id, std::int32_t position);  // registers when absent
    void unregister(std::int32_t id) noexcept;
    void advanceOne(std::int32_t id) noexcept;

    // Data members: the entries, the handle registry, the id counter and the head and
    // end handles (declared last, so they are destroyed first).
};

}  // namespace tavorne
