// Test-only reach into a QStorage: its index and cursor table, and the unlocked
// validation, so that tests can set up states (removed entries, lost handles, ids near
// their limits) that the public operations reach only after billions of calls.
#pragma once

#include <cstdint>

#include "storage/QStorage.h"
#include "support/MutexLock.h"

namespace tavorne {

class QStorageTestAccess {
public:
    static MessageIndex& index(QStorage& s) { return s.index_; }
    static CursorTable& cursors(QStorage& s) { return s.cursors_; }
    static std::int32_t validateCursor(QStorage& s, std::int32_t cursorId) {
        MutexLock lock(s.mutex_);
        const PositionHandle* handle = nullptr;
        return s.validateCursor(cursorId, handle);
    }
    static std::int32_t nextCursorId(QStorage& s) {
        MutexLock lock(s.mutex_);
        return s.nextCursorId();
    }
    // The position of a cursor in the index, or -1.
    static std::int32_t positionOf(QStorage& s, std::int32_t cursorId) {
        MutexLock lock(s.mutex_);
        const PositionHandle* handle = s.cursors_.handleForTesting(cursorId);
        return handle ? s.index_.positionOf(handle->id()) : -1;
    }
};

}  // namespace tavorne
