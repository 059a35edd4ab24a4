// The storage's locked cursor operations: each takes the storage's mutex for its
// whole run and hands over to the cursor rules of its CursorTable.
#include "storage/QStorage.h"

#include "support/MutexLock.h"

namespace tavorne {

std::int32_t QStorage::createCursor(std::int32_t& cursorId) {
    MutexLock lock(mutex_);
    return cursors_.create(index_, cursorId);
}

std::int32_t QStorage::deleteCursor(std::int32_t cursorId) {
    MutexLock lock(mutex_);
    return cursors_.remove(cursorId);
}

std::int32_t QStorage::advanceCursor(std::int32_t cursorId, std::uint32_t steps) {
    MutexLock lock(mutex_);
    return cursors_.advance(index_, cursorId, steps);
}

std::int32_t QStorage::validateCursor(std::int32_t cursorId, const PositionHandle*& handle) {
    return cursors_.validate(index_, cursorId, handle);
}

std::int32_t QStorage::nextCursorId() const { return cursors_.nextCursorId(); }

}  // namespace tavorne
