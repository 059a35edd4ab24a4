// The growable heap-block stream buffer. Every operation works on data_, capacity_,
// getPos_ and validLength_ only; the base class's get and put windows are never set.
#include "support/MemoryStreamBuf.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

namespace tavorne {
namespace {

constexpr std::int64_t kMaxCapacity = std::numeric_limits<std::int32_t>::max();

// Resizes `block` to `bytes`, which is positive. Null when the memory cannot be
// obtained; the old block is then untouched.
char* resizeBlock(char* block, std::int32_t bytes) noexcept {
    return static_cast<char*>(std::realloc(block, static_cast<std::size_t>(bytes)));
}

}  // namespace

std::optional<std::size_t> MemoryStreamBuf::offsetInBlock(const char* p) const noexcept {
    // std::less gives a total order over pointers into different objects as well.
    const std::less<const char*> before;
    if (data_ == nullptr || before(p, data_) || !before(p, data_ + capacity_)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(p - data_);
}

MemoryStreamBuf::MemoryStreamBuf(std::int32_t capacity, std::ios_base::openmode /*mode*/) noexcept {
    const std::int32_t wanted = capacity < 0 ? kDefaultCapacity : capacity;
    if (wanted > 0) {
        data_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(wanted)));
        // Without a block the buffer starts at capacity 0; writes then try to grow it.
        capacity_ = data_ != nullptr ? wanted : 0;
    }
}

MemoryStreamBuf::~MemoryStreamBuf() {
    std::free(data_);
}

bool MemoryStreamBuf::grow(std::int32_t newCapacity) noexcept {
    if (newCapacity < validLength_) {
        return false;  // would cut off valid data
    }
    if (newCapacity == capacity_) {
        return true;
    }
    if (newCapacity == 0) {
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
        return true;
    }
    char* block = resizeBlock(data_, newCapacity);
    if (block == nullptr) {
        return false;
    }
    data_ = block;
    capacity_ = newCapacity;
    return true;
}

MemoryStreamBuf::int_type MemoryStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::eof();
    }
    const char_type byte = traits_type::to_char_type(c);
    if (xsputn(&byte, 1) != 1) {
        return traits_type::eof();
    }
    return c;
}

MemoryStreamBuf::int_type MemoryStreamBuf::pbackfail(int_type c) {
    if (getPos_ <= 0) {
        return traits_type::eof();
    }
    --getPos_;
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::to_int_type(data_[getPos_]);
    }
    data_[getPos_] = traits_type::to_char_type(c);
    return c;
}

std::streamsize MemoryStreamBuf::showmanyc() {
    return 0;
}

MemoryStreamBuf::int_type MemoryStreamBuf::underflow() {
    if (getPos_ < validLength_) {
        return traits_type::to_int_type(data_[getPos_]);
    }
    return traits_type::eof();
}

MemoryStreamBuf::int_type MemoryStreamBuf::uflow() {
    if (getPos_ < validLength_) {
        return traits_type::to_int_type(data_[getPos_++]);
    }
    return traits_type::eof();
}

std::streamsize MemoryStreamBuf::xsgetn(char_type* dst, std::streamsize n) {
    const std::streamsize unread = validLength_ - getPos_;
    const std::streamsize k = n < unread ? n : unread;
    if (k <= 0) {
        return 0;
    }
    std::memcpy(dst, data_ + getPos_, static_cast<std::size_t>(k));
    getPos_ += static_cast<std::int32_t>(k);
    return k;
}

std::streamsize MemoryStreamBuf::xsputn(const char_type* src, std::streamsize n) {
    if (n <= 0) {
        return 0;
    }
    if (n > kMaxCapacity - validLength_) {
        return 0;  // the valid length would not fit its 32 bits
    }
    if (validLength_ + n > capacity_) {
        // Grows by exactly the size of this write, from the capacity (not the length).
        const std::int64_t wanted = static_cast<std::int64_t>(capacity_) + n;
        if (wanted > kMaxCapacity) {
            return 0;
        }
        // A source inside the block moves with it: keep its offset and copy from the
        // new block, since the old one may be freed by the growth.
        const std::optional<std::size_t> inside = offsetInBlock(src);
        char* block = resizeBlock(data_, static_cast<std::int32_t>(wanted));
        if (block == nullptr) {
            return 0;
        }
        data_ = block;
        capacity_ = static_cast<std::int32_t>(wanted);
        if (inside) {
            src = data_ + *inside;
        }
    }
    // memmove: the source may lie in the block itself, even overlap the destination.
    std::memmove(data_ + validLength_, src, static_cast<std::size_t>(n));
    validLength_ += static_cast<std::int32_t>(n);
    return n;
}

MemoryStreamBuf::pos_type MemoryStreamBuf::settle(std::int64_t newGet, std::int64_t newLength, bool input,
                                                  bool output) noexcept {
    const pos_type failed(off_type(-1));
    if (newLength > capacity_ || newGet > newLength) {
        return failed;
    }
    getPos_ = static_cast<std::int32_t>(newGet);
    validLength_ = static_cast<std::int32_t>(newLength);
    if (input) {
        return pos_type(off_type(newGet));
    }
    if (output) {
        return pos_type(off_type(newLength));
    }
    return failed;
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type off, std::ios_base::seekdir way,
                                                   std::ios_base::openmode which) {
    const pos_type failed(off_type(-1));
    const bool input = (which & std::ios_base::in) != 0;
    const bool output = (which & std::ios_base::out) != 0;
    std::int64_t newGet = getPos_;
    std::int64_t newLength = validLength_;
    // base + off must land in 0..capacity; compared without forming the sum.
    const auto offsetFrom = [this, off](std::int64_t base, std::int64_t& result) {
        if (off < -base || off > capacity_ - base) {
            return false;
        }
        result = base + off;
        return true;
    };
    if (input) {
        std::int64_t base;
        if (way == std::ios_base::beg) {
            base = 0;
        } else if (way == std::ios_base::cur) {
            base = getPos_;
        } else if (way == std::ios_base::end) {
            base = validLength_;
        } else {
            return failed;
        }
        if (!offsetFrom(base, newGet)) {
            return failed;
        }
    }
    if (output) {
        std::int64_t base;
        if (way == std::ios_base::beg) {
            base = 0;
        } else if (way == std::ios_base::cur || way == std::ios_base::end) {
            base = validLength_;  // the write position is the valid length
        } else {
            return failed;
        }
        if (!offsetFrom(base, newLength)) {
            return failed;
        }
    }
    return settle(newGet, newLength, input, output);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    const pos_type failed(off_type(-1));
    const bool input = (which & std::ios_base::in) != 0;
    const bool output = (which & std::ios_base::out) != 0;
    const auto p = static_cast<std::int64_t>(off_type(pos));
    if ((input || output) && p < 0) {
        return failed;
    }
    return settle(input ? p : getPos_, output ? p : validLength_, input, output);
}

std::streambuf* MemoryStreamBuf::setbuf(char_type* /*p*/, std::streamsize /*n*/) {
    return this;
}

int MemoryStreamBuf::sync() {
    return 0;
}

void MemoryStreamBuf::imbue(const std::locale& /*loc*/) {}

}  // namespace tavorne
