// An allocator that fails on request, for the allocation-failure sweep.
//
// Linked into a program, it replaces every form of operator new and delete and, in a
// build without sanitizers, malloc, calloc, realloc, aligned_alloc, posix_memalign,
// memalign and free (forwarding to the C library's own allocator). Under the address
// or thread sanitizer the sanitizer owns malloc and its relatives and they cannot be
// replaced beside it, so only operator new fails there (its blocks come from the
// sanitizer's malloc, which keeps the leak check working).
//
// While armed, the calls of one family are counted from 1, and the plan says which of
// them fail: none (counting only), the k-th alone, or the k-th and every later one.
// A failing operator new throws std::bad_alloc (the nothrow forms answer null); a
// failing malloc-family call answers null with errno ENOMEM. One thread at a time.
#pragma once

#include <cstdint>

namespace tavorne::alloctest {

enum class Family { OperatorNew, Malloc };
enum class Plan { CountOnly, FailOnce, FailFromThenOn };

// True when the malloc family is replaced in this build (no sanitizer).
bool mallocReplaced() noexcept;

// Starts counting the calls of `family` from zero under `plan`, failing call `k`
// (1-based) once or from then on.
void arm(Family family, Plan plan, std::uint64_t k) noexcept;
// Stops counting and failing; answers the calls of the family counted while armed.
std::uint64_t disarm() noexcept;
// The calls counted since arm, while still armed.
std::uint64_t counted() noexcept;
// Failures injected since the last arm.
std::uint64_t failed() noexcept;
// Blocks handed out minus blocks given back, over every replaced function since the
// program started: equal before and after an operation that leaks nothing.
std::int64_t liveBlocks() noexcept;

}  // namespace tavorne::alloctest
