// Growable byte buffer over virtual memory (VirtualAlloc, VirtualQuery, VirtualFree).
//
// A buffer owns one reserved region of address space and commits pages of it from its
// start as it grows; when the region is used up it reserves a region four times the new
// capacity, commits there, copies the bytes over and releases the old region. The pages
// past size() that shrinkToFit gives back are decommitted and stay reserved.
#include "support/PageBuffer.h"

#include <windows.h>

#include <cstring>
#include <limits>

namespace tavorne {
namespace {

// A region is reserved in steps of the allocation granularity (64 KiB) anyway.
constexpr std::size_t kMinReservation = std::size_t{1} << 20;
constexpr std::size_t kReservationFactor = 4;

std::size_t querySystemPageSize() noexcept {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize > 0 ? static_cast<std::size_t>(info.dwPageSize) : std::size_t{4096};
}

// Commits [base + committed, base + target) when that range is still reserved as part
// of the region that starts at `base`.
bool commitInPlace(unsigned char* base, std::size_t committed, std::size_t target) noexcept {
    MEMORY_BASIC_INFORMATION next;
    if (::VirtualQuery(base + committed, &next, sizeof next) != sizeof next) return false;
    if (next.AllocationBase != base || next.State != MEM_RESERVE || next.RegionSize < target - committed) {
        return false;
    }
    return ::VirtualAlloc(base + committed, target - committed, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// A fresh region with the first `target` bytes committed, reserved with room to grow
// when the address space allows; null when even `target` cannot be had.
unsigned char* reserveAndCommit(std::size_t target) noexcept {
    std::size_t roomy = target;
    if (target <= std::numeric_limits<std::size_t>::max() / kReservationFactor) {
        roomy = target * kReservationFactor;
    }
    if (roomy < kMinReservation) roomy = kMinReservation;
    void* region = ::VirtualAlloc(nullptr, roomy, MEM_RESERVE, PAGE_NOACCESS);
    if (region == nullptr) {
        region = ::VirtualAlloc(nullptr, target, MEM_RESERVE, PAGE_NOACCESS);
    }
    if (region == nullptr) return nullptr;
    if (::VirtualAlloc(region, target, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        (void)::VirtualFree(region, 0, MEM_RELEASE);
        return nullptr;
    }
    return static_cast<unsigned char*>(region);
}

}  // namespace

std::size_t PageBuffer::pageSize() noexcept {
    static const std::size_t size = querySystemPageSize();
    return size;
}

void PageBuffer::release() noexcept {
    if (data_ != nullptr) {
        (void)::VirtualFree(data_, 0, MEM_RELEASE);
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
    if (data_ != nullptr && commitInPlace(data_, capacity_, target)) {
        capacity_ = target;
        return true;
    }
    unsigned char* fresh = reserveAndCommit(target);
    if (fresh == nullptr) return false;
    if (data_ != nullptr) {
        std::memcpy(fresh, data_, size_);
        (void)::VirtualFree(data_, 0, MEM_RELEASE);
    }
    data_ = fresh;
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
    // Decommitting in place never moves the region.
    if (::VirtualFree(data_ + target, capacity_ - target, MEM_DECOMMIT) == 0) return;
    capacity_ = target;
}

}  // namespace tavorne
