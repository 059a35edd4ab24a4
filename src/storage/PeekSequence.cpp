/*
 * Both overloads share one template: the n-th entry is first resolved to a segment and offset
 * under the storage's lock, then its frame is read from disk with the lock released.
 */
#include "storage/PeekSequence.h"

#include "tavorne/tavorne.h"

namespace tavorne {

namespace {

template <class Target>
PeekOutcome peekSequence(QStorage& storage, std::uint32_t n, bool withBody, Target& message,
                          FileHandle::Access access) {
    QStorage::FrameLocation where;
    const std::int32_t located = storage.locateAtPosition(n, where);
    // Nothing has touched `message` or opened a file here; None means no read was tried, so
    // callers must check the code first.
    if (located != TAV_OK) return {located, FrameProblem::None};
    return {TAV_OK, storage.readFrame(where, withBody, message, access)};
}

}  // namespace

PeekOutcome peekAtPosition(QStorage& storage, std::uint32_t n, bool withBody, Message& message,
                           FileHandle::Access access) {
    return peekSequence(storage, n, withBody, message, access);
}

PeekOutcome peekAtPosition(QStorage& storage, std::uint32_t n, bool withBody, PeekedMessage& message,
                           FileHandle::Access access) {
    return peekSequence(storage, n, withBody, message, access);
}

}  // namespace tavorne
