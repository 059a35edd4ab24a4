// Reading the message at position n exactly as TavPeek reads it: a cursor created at
// the head, advanced n entries, peeked, and deleted on every path.
#pragma once

#include <cstdint>

#include "storage/QStorage.h"
#include "support/Message.h"

namespace tavorne::cli {

// 0, or the storage's code (QERR_END_OF_QUEUE when there is no message at `position`,
// QERR_IO when its frame cannot be read back). Throws std::bad_alloc when the memory
// for the body cannot be had, where the storage alone would answer QERR_IO.
std::int32_t peekAt(QStorage& storage, std::uint32_t position, bool withBody, Message& message);

}  // namespace tavorne::cli
