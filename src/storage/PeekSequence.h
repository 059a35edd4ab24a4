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

// 0, or the first non-zero code of advanceCursor or peekCursor, passed on unchanged
// (QERR_END_OF_QUEUE when there is no message at `n`, QERR_IO when its frame cannot be
// read back). The cursor is deleted before the return on every path, a thrown
// std::bad_alloc included; the storage is not touched afterwards. Each operation
// takes the storage's lock for its own duration, none is held between them, so that
// several threads may run the sequence at once on one storage. `access` is how the
// segment file is opened (QStorage::peekCursor).
std::int32_t peekAtPosition(QStorage& storage, std::uint32_t n, bool withBody, Message& message,
                            FileHandle::Access access = QStorage::kPeekAccess);
std::int32_t peekAtPosition(QStorage& storage, std::uint32_t n, bool withBody, PeekedMessage& message,
                            FileHandle::Access access = QStorage::kPeekAccess);

}  // namespace tavorne
