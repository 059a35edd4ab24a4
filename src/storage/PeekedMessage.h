// The peek's output record: one stored message as a peek copied it out, its 560-byte
// header and its body bytes, held without a stream. TavPeek reads into one of these instead of a Message: it
// renders the header and copies the body out and needs nothing else, so it does not
// pay for building a stream per call.
//
// Seen from outside it holds what a fresh Message would hold after the same peek: the
// header (a fresh header until one is stored) and the body's valid bytes (none until a
// body length is set), read from position 0. Lives inside one call; owned by its
// creator, never copied. Used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "storage/FrameReader.h"
#include "support/MessageHeader.h"
#include "support/SegmentFormat.h"

namespace tavorne {

class PeekedMessage {
public:
    // Body bytes held without a heap block: what the frame reader's one read brings
    // beyond the frame and message headers.
    static constexpr std::int32_t kInlineBodySize =
        static_cast<std::int32_t>(kFrameReadSize - format::kFullHeaderSize);

    MessageHeader header;

    PeekedMessage() noexcept = default;
    PeekedMessage(const PeekedMessage&) = delete;
    PeekedMessage& operator=(const PeekedMessage&) = delete;

    // Room for a body of `length` bytes (0 or more), which body() then names: the
    // inline bytes when they suffice, else a heap block of exactly `length` bytes.
    // Returns null when `length` is negative or the memory cannot be obtained; nothing
    // changes then. The room's contents are undefined until written; the pointer stays
    // valid until the next reserveBody or the end of the copy.
    char* reserveBody(std::int32_t length) noexcept;

    // Sets the number of valid body bytes; `length` must not exceed the room reserved.
    void setBodyLength(std::int32_t length) noexcept { bodyLength_ = length; }

    // The valid body bytes: bodyLength() of them at body().
    const char* body() const noexcept { return body_; }
    std::int32_t bodyLength() const noexcept { return bodyLength_; }

private:
    std::array<char, kInlineBodySize> inlineBody_;  // not cleared: only valid bytes are read
    std::unique_ptr<char[]> heapBody_;
    char* body_ = inlineBody_.data();  // the room last reserved
    std::int32_t bodyLength_ = 0;
};

}  // namespace tavorne
