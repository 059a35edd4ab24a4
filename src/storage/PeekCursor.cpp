// QStorage::peekCursor and the index half of the peek sequence: the cursor, handle and
// index work under the lock, then the frame read back from its segment file through the
// frame reader without it. Nothing in the library changes the index or writes a
// segment file once the scan is done, so what the read finds does not depend on the
// lock; holding it only for the index work lets peeks from several threads read their
// files at once.
#include <algorithm>
#include <limits>
#include <new>

#include "storage/FrameReader.h"
#include "storage/PeekedMessage.h"
#include "storage/QStorage.h"
#include "support/MutexLock.h"
#include "tavorne/tavorne.h"

namespace tavorne {

namespace {

QStorage::FrameLocation locationOf(const IndexEntry& entry) noexcept {
    return {entry.segment, entry.offset, SeenFrame::from(entry)};
}

}  // namespace

std::int32_t QStorage::locateUnderCursor(std::int32_t cursorId, FrameLocation& where) {
    const IndexEntry* entry = nullptr;
    const std::int32_t r = cursors_.lookUnder(index_, cursorId, entry);
    if (r == TAV_OK) where = locationOf(*entry);
    return r;
}

void QStorage::loadEntry(std::int32_t position) const noexcept { index_.loadPosition(position); }

void QStorage::expectPeekAt(std::uint32_t n) const noexcept {
    if (n <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        index_.prefetchPosition(static_cast<std::int32_t>(n));
    }
}

std::int32_t QStorage::locateAtPosition(std::uint32_t n, FrameLocation& where) {
    // The cursor starts at the first entry not flagged removed, position 0 in an index
    // the scan built: load the entry n places on (and its place in the order) before the
    // lock is taken, so that the lookup under it finds both in the cache instead of
    // waiting for memory while every other peek waits for the lock.
    loadEntry(static_cast<std::int32_t>(std::min<std::uint32_t>(n, std::numeric_limits<std::int32_t>::max())));

    const IndexEntry* entry = nullptr;
    std::int32_t r = TAV_OK;
    {
        MutexLock lock(mutex_);
        r = cursors_.visit(index_, n, entry);
        // The entry's fields are read under the lock, as the entry is looked up there.
        if (r == TAV_OK) where = locationOf(*entry);
    }
    return r;
}

template <class Target>
FrameProblem QStorage::readFrameInto(const FrameLocation& where, bool withBody, Target& message,
                                     FileHandle::Access access) const {
    const FrameReader reader(access);
    try {
        if (const std::string* path = scannedSegmentPath(where.segment)) {
            return reader.read(*path, where.offset, where.seen, withBody, message);
        }
        return reader.read(segmentPath(where.segment), where.offset, where.seen, withBody, message);
    } catch (const std::bad_alloc&) {
        return FrameProblem::NoMemory;
    }
}

FrameProblem QStorage::readFrame(const FrameLocation& where, bool withBody, Message& message,
                                 FileHandle::Access access) const {
    return readFrameInto(where, withBody, message, access);
}

FrameProblem QStorage::readFrame(const FrameLocation& where, bool withBody, PeekedMessage& message,
                                 FileHandle::Access access) const {
    return readFrameInto(where, withBody, message, access);
}

template <class Target>
PeekOutcome QStorage::peekCursorInto(bool withBody, std::int32_t cursorId, Target& message,
                                     FileHandle::Access access) {
    FrameLocation where;
    {
        MutexLock lock(mutex_);
        const std::int32_t r = locateUnderCursor(cursorId, where);
        if (r != TAV_OK) return {r, FrameProblem::None};
    }
    return {TAV_OK, readFrameInto(where, withBody, message, access)};
}

PeekOutcome QStorage::peekCursor(bool withBody, std::int32_t cursorId, Message& message,
                                 FileHandle::Access access) {
    return peekCursorInto(withBody, cursorId, message, access);
}

PeekOutcome QStorage::peekCursor(bool withBody, std::int32_t cursorId, PeekedMessage& message,
                                 FileHandle::Access access) {
    return peekCursorInto(withBody, cursorId, message, access);
}

}  // namespace tavorne
