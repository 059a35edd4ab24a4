// The 560-byte message header, held byte for byte in its stored form so that it is
// read from a segment file as one block and copied as one block. Fields are decoded
// on access, little-endian, at their fixed offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/LittleEndian.h"

namespace tavorne {

class MessageHeader {
public:
    static constexpr std::size_t kSize = 560;
    static constexpr std::size_t kGuidSize = 16;
    static constexpr std::size_t kLabelSize = 256;

    // Field offsets within the stored header.
    static constexpr std::size_t kPriority = 0;
    static constexpr std::size_t kFirstGuid = 1;
    static constexpr std::size_t kByte17 = 17;
    static constexpr std::size_t kSecondGuid = 18;
    static constexpr std::size_t kTimestamp = 34;
    static constexpr std::size_t kInt38 = 38;
    static constexpr std::size_t kByte42 = 42;
    static constexpr std::size_t kLabel = 43;
    static constexpr std::size_t kBytes299 = 299;
    static constexpr std::size_t kByte555 = 555;
    static constexpr std::size_t kBodyLength = 556;
    static_assert(kLabel + kLabelSize == kBytes299);
    static_assert(kBodyLength + 4 == kSize);

    // A fresh header: every byte 0 except int38 and bodyLength, which are -1.
    MessageHeader() noexcept {
        bytes_.fill(0);
        le::storeI32(bytes_.data() + kInt38, -1);
        le::storeI32(bytes_.data() + kBodyLength, -1);
    }

    unsigned char* data() noexcept { return bytes_.data(); }
    const unsigned char* data() const noexcept { return bytes_.data(); }

    std::int32_t priority() const noexcept { return le::loadI8(bytes_.data() + kPriority); }
    const unsigned char* firstGuid() const noexcept { return bytes_.data() + kFirstGuid; }
    std::int32_t byte17() const noexcept { return le::loadI8(bytes_.data() + kByte17); }
    const unsigned char* secondGuid() const noexcept { return bytes_.data() + kSecondGuid; }
    std::int32_t timestamp() const noexcept { return le::loadI32(bytes_.data() + kTimestamp); }
    std::int32_t int38() const noexcept { return le::loadI32(bytes_.data() + kInt38); }
    std::int32_t bodyLength() const noexcept { return le::loadI32(bytes_.data() + kBodyLength); }
    const unsigned char* label() const noexcept { return bytes_.data() + kLabel; }

    // The label up to its first NUL; all 256 bytes when the field holds none.
    std::string labelString() const {
        const char* p = reinterpret_cast<const char*>(bytes_.data() + kLabel);
        const void* nul = std::memchr(p, 0, kLabelSize);
        std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : kLabelSize;
        return std::string(p, n);
    }

private:
    std::array<unsigned char, kSize> bytes_;
};

static_assert(sizeof(MessageHeader) == MessageHeader::kSize);

}  // namespace tavorne
