#include "index/CursorTable.h"

#include <limits>
#include <new>

namespace tavorne {

std::int32_t CursorTable::nextCursorId() const {
    if (cursors_.empty()) return 0;
    const std::int32_t largest = cursors_.rbegin()->first;
    if (largest < std::numeric_limits<std::int32_t>::max()) return largest + 1;

    // The largest id cannot grow: take the smallest free non-negative id.
    std::int32_t candidate = 0;
    for (auto it = cursors_.lower_bound(0); it != cursors_.end(); ++it) {
        if (it->first != candidate) return candidate;
        if (candidate == std::numeric_limits<std::int32_t>::max()) break;
        ++candidate;
    }
    throw std::bad_alloc();  // every non-negative id is in use
}

std::int32_t CursorTable::create(MessageIndex& index, std::int32_t& cursorId) {
    // A working handle that follows the head, moved over removed entries. The end test
    // comes before the flag test, so no entry is looked up at the end position.
    PositionHandle h(index.head());
    // The end handle is put at the end once: the loop changes no count, so asking again
    // at every step would find it in place. h and the end share their owner (`index`),
    // so h == end is a comparison of their positions, and the end's is count().
    (void)index.end();
    const std::int32_t endPosition = index.count();
    for (;;) {
        if (index.positionOf(h.id()) == endPosition) break;
        const IndexEntry* entry = index.entryAt(h.id());
        if (entry == nullptr || entry->removed == 0) break;
        h.advance();
    }
    const std::int32_t id = nextCursorId();
    // The cursor's own handle: a fresh id at h's position. A kept node holds a released
    // handle (id -1), which following h registers under a fresh id just as a copy of h
    // would.
    if (spare_.empty()) {
        cursors_.emplace(id, h);
    } else {
        spare_.key() = id;
        spare_.mapped() = h;  // on bad_alloc the node stays spare, its handle released
        cursors_.insert(std::move(spare_));
    }
    cursorId = id;
    return TAV_OK;  // h is released here
}

std::int32_t CursorTable::validate(MessageIndex& index, std::int32_t cursorId,
                                   const PositionHandle*& handle) {
    const auto it = cursors_.find(cursorId);
    if (it == cursors_.end()) return QERR_NO_CURSOR;
    const PositionHandle& cursor = it->second;
    handle = &cursor;
    MessageIndex* owner = cursor.owner();
    if (owner == nullptr) return QERR_BAD_POSITION;
    const std::int32_t at = owner->positionOf(cursor.id());
    if (at < 0) return QERR_BAD_POSITION;
    // cursor == index.end(): the same owner and the same position, where end() has just
    // put the end handle: count().
    (void)index.end();
    if (owner == &index && at == index.count()) return QERR_END_OF_QUEUE;
    return TAV_OK;
}

std::int32_t CursorTable::advance(MessageIndex& index, std::int32_t cursorId, std::uint32_t steps) {
    const PositionHandle* handle = nullptr;
    const std::int32_t r = validate(index, cursorId, handle);
    if (r != TAV_OK) return r;
    // validate() proved the handle registered in its owner, which is `index` for every
    // cursor made by create().
    handle->owner()->advanceBy(handle->id(), steps);
    return TAV_OK;
}

std::int32_t CursorTable::remove(std::int32_t cursorId) noexcept {
    const auto it = cursors_.find(cursorId);
    if (it == cursors_.end()) return QERR_NO_CURSOR;
    Map::node_type node = cursors_.extract(it);
    node.mapped().release();
    spare_ = std::move(node);  // a node kept before is freed here
    return TAV_OK;
}

std::int32_t CursorTable::lookUnder(MessageIndex& index, std::int32_t cursorId, const IndexEntry*& entry) {
    const PositionHandle* cursor = nullptr;
    const std::int32_t r = validate(index, cursorId, cursor);
    if (r != TAV_OK) return r;
    try {
        // A transient handle at the cursor's place, released on every way out.
        const PositionHandle at(*cursor);
        const IndexEntry* found = at.owner() ? at.owner()->entryAt(at.id()) : nullptr;
        if (found == nullptr || found->removed != 0) return QERR_BAD_POSITION;
        entry = found;
        return TAV_OK;
    } catch (const std::bad_alloc&) {
        return QERR_IO;
    }
}

std::int32_t CursorTable::visit(MessageIndex& index, std::uint32_t steps, const IndexEntry*& entry) {
    std::int32_t cursorId = 0;
    create(index, cursorId);  // std::bad_alloc leaves no cursor behind
    // Removes the cursor on every way out.
    struct Removal {
        CursorTable& table;
        std::int32_t id;
        ~Removal() { table.remove(id); }
    } const removal{*this, cursorId};
    const std::int32_t advanced = advance(index, cursorId, steps);
    if (advanced != TAV_OK) return advanced;
    return lookUnder(index, cursorId, entry);
}

void CursorTable::insertForTesting(std::int32_t cursorId, const PositionHandle& at) {
    cursors_.erase(cursorId);
    cursors_.emplace(cursorId, at);
}

PositionHandle* CursorTable::handleForTesting(std::int32_t cursorId) noexcept {
    const auto it = cursors_.find(cursorId);
    return it == cursors_.end() ? nullptr : &it->second;
}

}  // namespace tavorne
