// The parts of PageBuffer that are the same on every platform: owning and moving the
// mapping, and rounding sizes to whole pages. Mapping and growing are per platform.
#include "support/PageBuffer.h"

#include <limits>
#include <utility>

namespace tavorne {

PageBuffer::~PageBuffer() {
    release();
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool PageBuffer::roundUpToPages(std::size_t bytes, std::size_t& rounded) noexcept {
    const std::size_t page = pageSize();
    if (bytes > std::numeric_limits<std::size_t>::max() - (page - 1)) return false;
    rounded = (bytes + page - 1) / page * page;
    return true;
}

}  // namespace tavorne
