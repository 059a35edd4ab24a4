/*
 * Maps a peek's outcome to its result code; the diagnostic is a side effect that leaves the code
 * unchanged.
 */
#include "api/PeekVerdict.h"

#include "support/ErrorLine.h"
#include "tavorne/tavorne.h"

namespace tavorne {

std::int32_t peekResultCode(const PeekOutcome& outcome) noexcept {
    if (outcome.code != TAV_OK) return outcome.code;
    return refusesFrame(outcome.frame) ? QERR_IO : TAV_OK;
}

std::int32_t peekResult(const PeekOutcome& outcome) noexcept {
    // With a non-zero code the frame is not consulted, so nothing is printed.
    if (outcome.code == TAV_OK && bodyNotPlaced(outcome.frame)) {
        writeErrorLine("QStorage::peekCursor: Weird error here");
    }
    return peekResultCode(outcome);
}

}  // namespace tavorne
