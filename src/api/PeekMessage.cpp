#include "api/PeekMessage.h"

#include <algorithm>
#include <cstring>

#include "api/PeekRendering.h"
#include "api/PeekVerdict.h"
#include "storage/PeekSequence.h"
#include "storage/PeekedMessage.h"

namespace tavorne {

std::int32_t peekMessage(QStorage& storage, std::int32_t n, std::int32_t withBody, PeekResult* result,
                         void* bodyBuf) noexcept {
    if (result == nullptr) return QERR_NULL_ARGUMENT;
    const bool wantBody = (static_cast<std::uint32_t>(withBody) & 0xFFu) != 0;
    try {
        // The peek's message, read without a body stream (a PeekedMessage holds what a
        // fresh Message would).
        PeekedMessage message;
        const std::int32_t r = peekResult(peekAtPosition(storage, static_cast<std::uint32_t>(n), wantBody, message));
        if (r != TAV_OK) return r;
        // From here on the storage is not touched: the cursor is gone.

        PeekFields fields;
        renderPeekFields(message, fields);

        // The body is read from position 0: all of its valid bytes are unread.
        std::size_t bodyBytes = 0;
        if (wantBody) {
            const std::int32_t count = reportedBodyLength(message);
            const std::int32_t unread = message.bodyLength();
            if (count > 0 && unread > 0) bodyBytes = static_cast<std::size_t>(std::min(count, unread));
            if (bodyBytes > 0 && bodyBuf == nullptr) return QERR_NULL_ARGUMENT;
        }

        writePeekResult(fields, *result);
        if (bodyBytes > 0) std::memcpy(bodyBuf, message.body(), bodyBytes);
        // A host reading the queue in order asks for n + 1 next.
        storage.expectPeekAt(static_cast<std::uint32_t>(n) + 1U);
        return TAV_OK;
    } catch (...) {
        // Out of memory (or any other failure inside): nothing of the caller's was
        // written, and the peek sequence has deleted its cursor.
        return QERR_IO;
    }
}

}  // namespace tavorne
