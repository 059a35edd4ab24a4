// The 560-byte message header, held byte for byte in its stored form so that it is
// read from a segment file as one block and copied as one block. Fields are decoded
// on access, little-endian, at the offsets of support/SegmentFormat.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/LittleEndian.h"
#include "support/SegmentFormat.h"

namespace tavorne {

class MessageHeader {
public:
    // A fresh header: every byte 0 except int38 and bodyLength, which are -1.
    MessageHeader() noexcept {
        bytes_.fill(0);
        le::storeI32(bytes_.data() + format::header::kInt38, -1);
        le::storeI32(bytes_.data() + format::header::kBodyLength, -1);
    }

    unsigned char* data() noexcept { return bytes_.data(); }
    const unsigned char* data() const noexcept { return bytes_.data(); }

    std::int32_t priority() const noexcept { return le::loadI8(bytes_.data() + format::header::kPriority); }
    const unsigned char* firstGuid() const noexcept { return bytes_.data() + format::header::kFirstGuid; }
    std::int32_t byte17() const noexcept { return le::loadI8(bytes_.data() + format::header::kByte17); }
    const unsigned char* secondGuid() const noexcept { return bytes_.data() + format::header::kSecondGuid; }
    std::int32_t timestamp() const noexcept { return le::loadI32(bytes_.data() + format::header::kTimestamp); }
    std::int32_t int38() const noexcept { return le::loadI32(bytes_.data() + format::header::kInt38); }
    std::int32_t bodyLength() const noexcept { return le::loadI32(bytes_.data() + format::header::kBodyLength); }
    const unsigned char* label() const noexcept { return bytes_.data() + format::header::kLabel; }

    // The label up to its first NUL; all 256 bytes when the field holds none.
    std::string_view labelView() const noexcept {
        const char* p = reinterpret_cast<const char*>(bytes_.data() + format::header::kLabel);
        const void* nul = std::memchr(p, 0, format::header::kLabelSize);
        return std::string_view(p, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p)
                                       : format::header::kLabelSize);
    }
    std::string labelString() const { return std::string(labelView()); }

private:
    std::array<unsigned char, format::kMessageHeaderSize> bytes_;
};

static_assert(sizeof(MessageHeader) == format::kMessageHeaderSize);

}  // namespace tavorne
