// Takes typed values off the front of a fuzz input; past the end every value is 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavorne::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    bool empty() const noexcept { return at_ >= size_; }
    std::size_t remaining() const noexcept { return size_ - at_; }

    std::uint8_t byte() noexcept { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() noexcept {
        const auto lo = static_cast<unsigned>(byte());
        return static_cast<std::uint16_t>(lo | (static_cast<unsigned>(byte()) << 8));
    }
    std::uint32_t u32() noexcept {
        const std::uint32_t lo = u16();
        return lo | (static_cast<std::uint32_t>(u16()) << 16);
    }
    std::uint64_t u64() noexcept {
        const std::uint64_t lo = u32();
        return lo | (static_cast<std::uint64_t>(u32()) << 32);
    }
    // Up to `n` bytes of the input, copied into `dst`; returns how many were copied.
    std::size_t bytes(void* dst, std::size_t n) noexcept {
        const std::size_t k = std::min(n, remaining());
        if (k > 0) std::memcpy(dst, data_ + at_, k);
        at_ += k;
        return k;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace tavorne::fuzz
