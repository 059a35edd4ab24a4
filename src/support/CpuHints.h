// Hints to the processor and the compiler that change no result: a prefetch of one
// cache line, and a load that the compiler must carry out although nothing uses the
// value. They only move memory waits (to before a lock is taken, or ahead of a loop's
// use), so a compiler that has none of them loses speed, never correctness.
//
// GCC and Clang (MinGW-w64's gcc among them) get the builtin prefetch and empty inline
// assembly that the optimiser cannot see through; any other compiler gets no prefetch
// and a volatile read for the load.
#pragma once

#include <cstddef>

namespace tavorne::cpu {

// The size of a cache line on the processors the library runs on (x86-64, x86, and the
// usual 64-bit Arm cores): data that one thread writes while others read their own data
// nearby is kept on lines of its own, aligned to this.
inline constexpr std::size_t kCacheLine = 64;

// Asks the processor to bring the cache line holding `address` into its caches, for
// reading. Never faults, whatever the address.
inline void prefetch(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 0, 3);
#else
    (void)address;
#endif
}

// The same, and the compiler may not drop or move it: GCC drops a prefetch that is all
// that a conditional block does, unless a barrier follows it.
inline void prefetchKept(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 0, 3);
    __asm__ __volatile__("" : : : "memory");
#else
    (void)address;
#endif
}

// Makes the compiler load `value` (a scalar that fits a register) although nothing uses
// it: the load has completed before any later locked instruction completes.
template <class T>
inline void keepLoaded(const T& value) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : : "r"(value));
#else
    (void)*static_cast<const volatile T*>(&value);
#endif
}

}  // namespace tavorne::cpu
