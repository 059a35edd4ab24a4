// What a host sees of a peek: the one place where the frame reader's verdict
// (storage/FrameVerdict.h) becomes a result code, and the one place where the
// library's diagnostic line for a body that cannot be placed is written.
#pragma once

#include <cstdint>

#include "storage/FrameVerdict.h"

namespace tavorne {

// The result code of a peek's outcome: the cursor and index work's code when it is
// not 0; else 0 for a frame that reads back (whole or not), QERR_IO for a refused one.
std::int32_t peekResultCode(const PeekOutcome& outcome) noexcept;

// peekResultCode, after the diagnostic line "QStorage::peekCursor: Weird error here"
// has been written to standard error (support/ErrorLine.h, under its lock) when the
// body could not be given its place (bodyNotPlaced). What every peek that a host or
// the tool makes answers.
std::int32_t peekResult(const PeekOutcome& outcome) noexcept;

}  // namespace tavorne
