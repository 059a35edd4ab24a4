/*
 * Picks inline or heap room for a body, repointing body_ only on success.
 */
#include "storage/PeekedMessage.h"

#include <new>

namespace tavorne {

char* PeekedMessage::reserveBody(std::int32_t length) noexcept {
    if (length < 0) return nullptr;
    if (length <= kInlineBodySize) {
        body_ = inlineBody_.data();
        return body_;
    }
    std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<std::size_t>(length)]);
    if (!block) return nullptr;
    // Frees any earlier heap block, so pointers into it end here.
    heapBody_ = std::move(block);
    body_ = heapBody_.get();
    return body_;
}

}  // namespace tavorne
