// Growable byte buffer over anonymous private mappings (Linux: mmap, mremap, madvise).
#include "support/PageBuffer.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <thread>

namespace tavorne {
namespace {

std::size_t queryPageSize() noexcept {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
}

// Every mapping keeps to small pages, whatever the system's huge-page policy: on the
// machines measured a fresh huge page often costs several times the 512 small pages it
// stands for (the memory behind it has to be prepared first), so huge pages made the
// same fill fast in one state of the machine and slow in another, while small pages cost
// the same in each. A kernel without the advice refuses it; the mapping works all the
// same.
void keepToSmallPages(void* at, std::size_t bytes) noexcept {
    (void)::madvise(at, bytes, MADV_NOHUGEPAGE);
}

// From this size on a mapping is given back by two threads: each frees the pages of one
// half (the kernel frees pages of one mapping from several threads at once), then the
// mapping goes. Below it the second thread would cost more than it saves.
constexpr std::size_t kSplitReleaseFrom = std::size_t{16} << 20;

void unmap(unsigned char* at, std::size_t bytes) noexcept {
    if (bytes >= kSplitReleaseFrom) {
        const std::size_t half = bytes / 2 / PageBuffer::pageSize() * PageBuffer::pageSize();
        sigset_t all;
        sigset_t before;
        (void)::sigfillset(&all);
        const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
        std::thread other;
        try {
            other = std::thread([at, half, bytes] { (void)::madvise(at + half, bytes - half, MADV_DONTNEED); });
        } catch (...) {
            // No second thread: munmap frees every page itself.
        }
        if (masked) (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (other.joinable()) {
            (void)::madvise(at, half, MADV_DONTNEED);
            try {
                other.join();
            } catch (...) {
                other.detach();
            }
        }
    }
    (void)::munmap(at, bytes);
}

}  // namespace

std::size_t PageBuffer::pageSize() noexcept {
    static const std::size_t size = queryPageSize();
    return size;
}

void PageBuffer::release() noexcept {
    if (data_ != nullptr) {
        unmap(data_, capacity_);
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
    void* moved = nullptr;
    if (data_ == nullptr) {
        moved = ::mmap(nullptr, target, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (moved != MAP_FAILED) keepToSmallPages(moved, target);
    } else {
        // The kernel moves the pages to the larger region; the bytes are not copied. The
        // region keeps its advice as it grows and moves.
        moved = ::mremap(data_, capacity_, target, MREMAP_MAYMOVE);
    }
    if (moved == MAP_FAILED) return false;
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
