// Test-only reach into a QStorage: its index and cursor table, and the unlocked
// validation, so that tests can set up states (removed entries, lost handles, ids near
// their limits) that the public operations reach only after billions of calls. The one
// definition of the storage's friend class: every test program that reaches into a
// storage includes this header.
#pragma once

#include <cstdint>

#include "storage/QStorage.h"
#include "support/MutexLock.h"
#include "support/ThreadAnnotations.h"

namespace tavorne {

class QStorageTestAccess {
public:
    // The storage's own index and cursor table, writable. A reference outlives any lock
    // taken here, so none is: use them only while no operation of the storage runs on
    // another thread (before threads start, after they are joined).
    static MessageIndex& index(QStorage& s) TAV_NO_THREAD_SAFETY_ANALYSIS { return s.index_; }
    static CursorTable& cursors(QStorage& s) TAV_NO_THREAD_SAFETY_ANALYSIS { return s.cursors_; }

    // The rest run under the storage's lock, as the operations would.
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
