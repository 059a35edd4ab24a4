// PageBuffer over the heap (fuzz builds only, beside the in-memory file layer): the same
// contract as the Linux mapping, with whole pages, doubling growth and new bytes zero,
// but blocks from the allocator, so that a run costs no mapping calls and the address
// sanitizer sees every byte past the buffer's capacity. Growth copies what the buffer
// held, which a mapping would have moved instead.
#include "support/PageBuffer.h"

#include <unistd.h>

#include <cstring>
#include <limits>
#include <new>

namespace tavorne {
namespace {

std::size_t queryPageSize() noexcept {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
}

unsigned char* allocatePages(std::size_t bytes) noexcept {
    return static_cast<unsigned char*>(::operator new(bytes, std::align_val_t{PageBuffer::pageSize()}, std::nothrow));
}

void freePages(unsigned char* at) noexcept { ::operator delete(at, std::align_val_t{PageBuffer::pageSize()}); }

}  // namespace

std::size_t PageBuffer::pageSize() noexcept {
    static const std::size_t size = queryPageSize();
    return size;
}

void PageBuffer::release() noexcept {
    if (data_ != nullptr) freePages(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool PageBuffer::grow(std::size_t bytes) noexcept {
    if (bytes < size_) return false;  // size_ + count wrapped around
    std::size_t target = 0;
    if (!roundUpToPages(bytes, target)) return false;
    if (capacity_ <= std::numeric_limits<std::size_t>::max() / 2 && target < capacity_ * 2) {
        target = capacity_ * 2;
    }
    unsigned char* moved = allocatePages(target);
    if (moved == nullptr) return false;
    // Every byte the old pages held keeps its value; the new ones read as zero, as fresh
    // pages of a mapping do.
    if (capacity_ > 0) std::memcpy(moved, data_, capacity_);
    std::memset(moved + capacity_, 0, target - capacity_);
    if (data_ != nullptr) freePages(data_);
    data_ = moved;
    capacity_ = target;
    return true;
}

void PageBuffer::shrinkToFit() noexcept {
    if (data_ == nullptr) return;
    if (size_ == 0) {
        release();
        return;
    }
    std::size_t target = 0;
    if (!roundUpToPages(size_, target) || target >= capacity_) return;
    unsigned char* shrunk = allocatePages(target);
    if (shrunk == nullptr) return;  // the buffer keeps its capacity
    std::memcpy(shrunk, data_, target);
    freePages(data_);
    data_ = shrunk;
    capacity_ = target;
}

}  // namespace tavorne
