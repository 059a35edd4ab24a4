// The storage's cursors: an ordered map from cursor id to the PositionHandle that
// holds the cursor's place in the index. The table owns its handles; removing a
// cursor, or destroying the table, releases its handle.
//
// The table implements the cursor rules (ids, create, validate, advance, delete) over
// the MessageIndex that its handles belong to; the storage wraps each rule in its lock.
// Not thread-safe: every call runs under the owning storage's mutex. A table must be
// destroyed before the index its handles belong to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "index/MessageIndex.h"
#include "index/PositionHandle.h"
#include "support/CacheLineAllocator.h"
#include "support/CpuHints.h"
#include "tavorne/tavorne.h"  // the result codes

namespace tavorne {

class CursorTable {
public:
    // Its nodes on cache lines of their own (every peek writes one under the storage's
    // lock; see the members below).
    using Map = std::map<std::int32_t, PositionHandle, std::less<std::int32_t>,
                         CacheLineAllocator<std::pair<const std::int32_t, PositionHandle>>>;

    CursorTable() = default;
    CursorTable(const CursorTable&) = delete;
    CursorTable& operator=(const CursorTable&) = delete;

    const Map& cursors() const noexcept { return cursors_; }
    std::size_t size() const noexcept { return cursors_.size(); }

    // The id for the next cursor: 0 when the table is empty, else the largest id plus
    // one. When the largest id is INT32_MAX there is no "plus one"; the smallest
    // non-negative id not in the table is handed out instead (linear in the table size,
    // and only in that case). Ids never become negative through this rule.
    // Throws std::bad_alloc in the one case where every non-negative id is taken (a
    // table that large cannot exist in practice).
    std::int32_t nextCursorId() const;

    // Puts a new cursor at the first entry of `index` whose removed flag is clear, or at
    // the end of the index when there is none, and stores its id in `cursorId`. Spends
    // two handle ids of `index` (a working handle and the cursor's own). Always returns
    // 0; throws std::bad_alloc when memory runs out, leaving the table and the
    // registry as they were.
    std::int32_t create(MessageIndex& index, std::int32_t& cursorId);

    // Checks cursor `cursorId` against `index`: 5 when the id is not in the table; 8
    // when its handle has no owner or is no longer registered; 11 when it stands at the
    // end of `index`; 0 otherwise. Whenever the id is found, `handle` points at the
    // cursor's handle (valid until the cursor is removed); otherwise it is left as is.
    std::int32_t validate(MessageIndex& index, std::int32_t cursorId, const PositionHandle*& handle);

    // Validates the cursor and, when it is valid, moves it `steps` entries forward,
    // stopping at the end of the index, in constant time. Returns the validation result
    // (0, 5, 8 or 11); 0 also when the steps stopped at the end.
    std::int32_t advance(MessageIndex& index, std::int32_t cursorId, std::uint32_t steps);

    // Removes the cursor and releases its handle: 0, or 5 when the id is not in the
    // table. The table keeps the node of the last cursor removed for reuse by create.
    std::int32_t remove(std::int32_t cursorId) noexcept;

    // The peek's look under cursor `cursorId`: validate, then a transient copy of the
    // cursor's handle (one handle id spent), the entry at the copy, the copy released.
    // The validation's code, QERR_BAD_POSITION for a removed entry (or none found), or
    // 0 with `entry` set (valid until the next insert into `index`); QERR_IO when the
    // copy cannot be registered for want of memory.
    std::int32_t lookUnder(MessageIndex& index, std::int32_t cursorId, const IndexEntry*& entry);

    // One whole peek sequence on its cursor side: create, advance(steps), lookUnder,
    // remove, one after another, the four calls themselves. The result is advance's
    // code when it is not 0, else lookUnder's; the cursor is removed on every path
    // (std::bad_alloc from create leaves none). The ids spent (cursor id and handle
    // ids) and the state of the index and the table afterwards are those of the four
    // calls because they are the four calls; the caller holds the storage's lock once
    // around the whole run. A shortcut that worked their effects out in place, writing
    // neither the table nor the registry, was measured beside them and gained 3-6% of
    // peeks per second at 8 threads, too little for a second copy of the cursor rules
    // (the table: README.md, "The cursor side of a peek").
    std::int32_t visit(MessageIndex& index, std::uint32_t steps, const IndexEntry*& entry);

    // Test-only: adds a cursor under any `cursorId` (replacing one already there) whose
    // handle follows `at`, so that tests can reach states the rules above only reach
    // after billions of calls.
    void insertForTesting(std::int32_t cursorId, const PositionHandle& at);
    // Test-only: the cursor's handle, or null.
    PositionHandle* handleForTesting(std::int32_t cursorId) noexcept;

private:
    // The table is aligned to a cache line and fills whole lines: every peek writes the
    // map's root and the spare below under the storage's lock, and the storage's other
    // members, read by other threads without the lock, must not share those lines.
    alignas(cpu::kCacheLine) Map cursors_;
    // The node of the last cursor removed, its handle released (id -1), kept so that
    // the next create needs no allocation: one per table, empty until a remove.
    Map::node_type spare_;
};

}  // namespace tavorne
