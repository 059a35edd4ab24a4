// An allocator whose every block starts on a cache line and fills whole lines, so that
// no other allocation shares a line with it. For small containers that one thread
// writes while other threads use their own data: without it, the heap may put a block
// that other threads read (a path, a buffer) on the same line, and each write takes
// that line away from them. Costs up to a line of padding per block.
#pragma once

#include <cstddef>
#include <new>

#include "support/CpuHints.h"

namespace tavorne {

template <class T>
class CacheLineAllocator {
public:
    using value_type = T;

    CacheLineAllocator() noexcept = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}

    // Throws std::bad_alloc when the memory cannot be had (or `n` objects cannot fit
    // in a size_t).
    T* allocate(std::size_t n) {
        if (n > (static_cast<std::size_t>(-1) - cpu::kCacheLine) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(::operator new(rounded(n), std::align_val_t{cpu::kCacheLine}));
    }
    // The unsized form: every compiler declares it (clang without -fsized-deallocation
    // has no sized one).
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{cpu::kCacheLine}); }

    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept {
        return true;
    }

private:
    static std::size_t rounded(std::size_t n) noexcept {
        return (n * sizeof(T) + cpu::kCacheLine - 1) / cpu::kCacheLine * cpu::kCacheLine;
    }
};

}  // namespace tavorne
