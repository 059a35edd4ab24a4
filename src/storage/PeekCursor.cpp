// QStorage::peekCursor: the message under a cursor, read back from its segment file
// through the frame reader while the lock is held.
#include <new>

#include "storage/FrameReader.h"
#include "storage/PeekedMessage.h"
#include "storage/QStorage.h"
#include "support/MutexLock.h"
#include "tavorne/tavorne.h"

namespace tavorne {

template <class Target>
std::int32_t QStorage::peekCursorInto(bool withBody, std::int32_t cursorId, Target& message,
                                      FileHandle::Access access) {
    MutexLock lock(mutex_);
    const PositionHandle* cursor = nullptr;
    const std::int32_t r = validateCursor(cursorId, cursor);
    if (r != TAV_OK) return r;
    try {
        // A transient handle at the cursor's place, released on every way out.
        PositionHandle at(*cursor);
        const IndexEntry* entry = at.owner() ? at.owner()->entryAt(at.id()) : nullptr;
        if (entry == nullptr || entry->removed != 0) return QERR_BAD_POSITION;
        const FrameReader reader(access);
        if (const std::string* path = scannedSegmentPath(entry->segment)) {
            return reader.read(*path, entry->offset, withBody, message);
        }
        return reader.read(segmentPath(entry->segment), entry->offset, withBody, message);
    } catch (const std::bad_alloc&) {
        return QERR_IO;
    }
}

std::int32_t QStorage::peekCursor(bool withBody, std::int32_t cursorId, Message& message,
                                  FileHandle::Access access) {
    return peekCursorInto(withBody, cursorId, message, access);
}

std::int32_t QStorage::peekCursor(bool withBody, std::int32_t cursorId, PeekedMessage& message,
                                  FileHandle::Access access) {
    return peekCursorInto(withBody, cursorId, message, access);
}

}  // namespace tavorne
