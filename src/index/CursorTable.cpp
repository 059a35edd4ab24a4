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
    for (;;) {
        if (h == index.end()) break;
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
    if (owner->positionOf(cursor.id()) < 0) return QERR_BAD_POSITION;
    if (cursor == index.end()) return QERR_END_OF_QUEUE;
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

void CursorTable::insertForTesting(std::int32_t cursorId, const PositionHandle& at) {
    cursors_.erase(cursorId);
    cursors_.emplace(cursorId, at);
}

PositionHandle* CursorTable::handleForTesting(std::int32_t cursorId) noexcept {
    const auto it = cursors_.find(cursorId);
    return it == cursors_.end() ? nullptr : &it->second;
}

}  // namespace tavorne
