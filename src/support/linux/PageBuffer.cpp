// Growable byte buffer over anonymous private mappings (Linux: mmap, mremap, madvise).
#include "support/PageBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>

namespace tavorne {
namespace {

std::size_t queryPageSize() noexcept {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
}

// Huge pages are a hint: a kernel without them, or with them switched off, refuses it
// and the mapping works as before.
void adviseHugePages(void* at, std::size_t bytes) noexcept {
    if (bytes >= PageBuffer::kHugePageThreshold) {
        (void)::madvise(at, bytes, MADV_HUGEPAGE);
    }
}

}  // namespace

std::size_t PageBuffer::pageSize() noexcept {
    static const std::size_t size = queryPageSize();
    return size;
}

void PageBuffer::release() noexcept {
    if (data_ != nullptr) {
        (void)::munmap(data_, capacity_);
    }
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
    // A large mapping is made a whole number of huge pages, which the kernel then places
    // on a huge-page boundary: otherwise its pages cannot be huge ones.
    constexpr std::size_t kHuge = kHugePageThreshold;
    if (target >= kHuge && target <= std::numeric_limits<std::size_t>::max() - kHuge) {
        target = (target + kHuge - 1) / kHuge * kHuge;
    }
    void* moved = nullptr;
    if (data_ == nullptr) {
        moved = ::mmap(nullptr, target, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
        // The kernel moves the pages to the larger region; the bytes are not copied.
        moved = ::mremap(data_, capacity_, target, MREMAP_MAYMOVE);
    }
    if (moved == MAP_FAILED) return false;
    adviseHugePages(moved, target);
    data_ = static_cast<unsigned char*>(moved);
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
    // Shrinking in place never moves the region.
    void* shrunk = ::mremap(data_, capacity_, target, 0);
    if (shrunk == MAP_FAILED) return;
    data_ = static_cast<unsigned char*>(shrunk);
    capacity_ = target;
}

}  // namespace tavorne
