// The sequence by which TavPeek reads the n-th waiting message: create a cursor at the
// head of the index, advance it n entries, peek, delete the cursor. The library's
// TavPeek and the tool's show and body both read a message through here.
#pragma once

#include <cstdint>

#include "storage/PeekedMessage.h"
#include "storage/QStorage.h"
#include "support/FileHandle.h"
#include "support/Message.h"

namespace tavorne {

// The outcome of the peek: the first non-zero code of the cursor and index work,
// passed on unchanged (QERR_END_OF_QUEUE when there is no message at `n`), or 0 and the
// frame reader's verdict on the message's frame (FrameVerdict.h; api/PeekVerdict.h
// makes the host's result of it). The cursor is deleted before the return on every path, a thrown
// std::bad_alloc included; the storage is not touched afterwards. The four
// operations' cursor, handle and index work runs in one hold of the storage's lock
// (QStorage::locateAtPosition), spending the ids the four operations spend; the file is
// opened, read and closed after the lock is given back, so that several threads may
// run the sequence at once on one storage and read their files side by side. `access`
// is how the segment file is opened (QStorage::peekCursor).
PeekOutcome peekAtPosition(QStorage& storage, std::uint32_t n, bool withBody, Message& message,
                           FileHandle::Access access = QStorage::kPeekAccess);
PeekOutcome peekAtPosition(QStorage& storage, std::uint32_t n, bool withBody, PeekedMessage& message,
                           FileHandle::Access access = QStorage::kPeekAccess);

}  // namespace tavorne
