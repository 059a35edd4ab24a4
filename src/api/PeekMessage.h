// TavPeek's work on the open storage: the peek sequence (create, advance, peek, delete;
// storage/PeekSequence.h), then the rendering of the message into the caller's
// PeekResult and the copy of its body into the caller's buffer.
#pragma once

#include <cstdint>

#include "tavorne/tavorne.h"

namespace tavorne {

class QStorage;

// The whole of TavPeek on `storage`: peek at the message `n` entries after the head
// (`n` taken as an unsigned count) with the body when the low 8 bits of `withBody` are
// non-zero, render into `result` and copy the body into `bodyBuf`. Returns 0 or the
// first non-zero code of the storage (4, 5, 8, 11); QERR_NULL_ARGUMENT for a null
// `result`, or a null `bodyBuf` when a body of one byte or more is to be copied;
// QERR_IO when memory runs out. On every non-zero code neither `result` nor `bodyBuf`
// is touched, and on every path the cursor is deleted before the return. Never
// throws. Safe from several threads at once on one storage.
std::int32_t peekMessage(QStorage& storage, std::int32_t n, std::int32_t withBody, PeekResult* result,
                         void* bodyBuf) noexcept;

}  // namespace tavorne
