/*
 * Replaces the program's allocation functions with versions that number the calls of one chosen
 * family, refuse those the plan selects and keep a running total of live blocks. An allocating
 * call first asks failThisCall, then takes memory from the underlying allocator and passes the
 * pointer through obtained, while releases go through rawRelease. These paths share the counters
 * below, which arm resets, except the live-block total, which runs on across arms. A caller arms,
 * runs the operation, disarms and then reads the results.
 */
#include "FailingAllocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "Sanitizers.h"

#if !defined(TAVORNE_SANITIZED)
// The C library's own allocator, which the replacements below forward to.
extern "C" {
// The replacements need these glibc entry points because calling malloc or free by its ordinary
// name would re-enter the replacement itself.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}
#endif

namespace tavorne::alloctest {
namespace {

// These start from constant initialisers, so allocations made by static constructors before main
// already find them in a valid state.
std::atomic<bool> gArmed{false};
Family gFamily = Family::OperatorNew;
Plan gPlan = Plan::CountOnly;
std::uint64_t gFailAt = 0;
std::atomic<std::uint64_t> gCalls{0};
std::atomic<std::uint64_t> gFailed{0};
std::atomic<std::int64_t> gLive{0};

// Counts one call of `family` and answers whether it is to fail.
bool failThisCall(Family family) noexcept {
    // Calls of the other family pass without being numbered, so k refers to calls of the armed
    // family only. This runs inside malloc, so nothing here may allocate.
    if (!gArmed.load(std::memory_order_relaxed) || family != gFamily) return false;
    // fetch_add gives the old value, so adding 1 numbers the first call 1. With gFailAt 3, calls 1
    // and 2 succeed under either failing plan; FailOnce refuses 3 and lets 4 through,
    // FailFromThenOn refuses 3, 4 and onwards.
    const std::uint64_t n = gCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    const bool fail = (gPlan == Plan::FailOnce && n == gFailAt) || (gPlan == Plan::FailFromThenOn && n >= gFailAt);
    if (fail) gFailed.fetch_add(1, std::memory_order_relaxed);
    return fail;
}

// A null from the underlying allocator is not counted, which matches rawRelease ignoring null;
// otherwise a genuine failure would look like a leaked block.
void* obtained(void* p) noexcept {
    if (p != nullptr) gLive.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// The blocks under operator new: the C library's allocator, or the sanitizer's malloc.
void* rawAllocate(std::size_t size) noexcept {
    // malloc(0) may return null, which newBlock would take for exhaustion, while operator new must
    // give a non-null pointer even for size 0.
    if (size == 0) size = 1;
#if defined(TAVORNE_SANITIZED)
    return std::malloc(size);
#else
    // Going through the replaced malloc would count the block twice in gLive, though rawRelease
    // subtracts one, and would number the call in the Malloc family as well.
    return __libc_malloc(size);
#endif
}

void* rawAllocateAligned(std::size_t alignment, std::size_t size) noexcept {
    if (size == 0) size = 1;
#if defined(TAVORNE_SANITIZED)
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
#else
    return __libc_memalign(alignment, size);
#endif
}

void rawRelease(void* p) noexcept {
    if (p == nullptr) return;
    gLive.fetch_sub(1, std::memory_order_relaxed);
#if defined(TAVORNE_SANITIZED)
    std::free(p);
#else
    __libc_free(p);
#endif
}

void* newBlock(std::size_t size) {
    // The refusal comes before any memory is taken, so an injected failure leaves gLive unchanged.
    if (failThisCall(Family::OperatorNew)) throw std::bad_alloc();
    void* p = obtained(rawAllocate(size));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* newBlockNothrow(std::size_t size) noexcept {
    if (failThisCall(Family::OperatorNew)) return nullptr;
    return obtained(rawAllocate(size));
}

void* newAligned(std::size_t size, std::align_val_t alignment) {
    if (failThisCall(Family::OperatorNew)) throw std::bad_alloc();
    void* p = obtained(rawAllocateAligned(static_cast<std::size_t>(alignment), size));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* newAlignedNothrow(std::size_t size, std::align_val_t alignment) noexcept {
    if (failThisCall(Family::OperatorNew)) return nullptr;
    return obtained(rawAllocateAligned(static_cast<std::size_t>(alignment), size));
}

}  // namespace

bool mallocReplaced() noexcept {
#if defined(TAVORNE_SANITIZED)
    return false;
#else
    return true;
#endif
}

void arm(Family family, Plan plan, std::uint64_t k) noexcept {
    // Counting stops while the plan and counters change, so no call is judged by a half-written
    // plan; gArmed is set again last.
    gArmed.store(false, std::memory_order_relaxed);
    gFamily = family;
    gPlan = plan;
    gFailAt = k;
    gCalls.store(0, std::memory_order_relaxed);
    gFailed.store(0, std::memory_order_relaxed);
    gArmed.store(true, std::memory_order_relaxed);
}

std::uint64_t disarm() noexcept {
    // Only the flag changes: the call and failure counts stay readable until the next arm.
    gArmed.store(false, std::memory_order_relaxed);
    return gCalls.load(std::memory_order_relaxed);
}

std::uint64_t counted() noexcept { return gCalls.load(std::memory_order_relaxed); }
std::uint64_t failed() noexcept { return gFailed.load(std::memory_order_relaxed); }
std::int64_t liveBlocks() noexcept { return gLive.load(std::memory_order_relaxed); }

}  // namespace tavorne::alloctest

using tavorne::alloctest::newAligned;  // NOLINT: used by the replacements below
using tavorne::alloctest::newAlignedNothrow;
using tavorne::alloctest::newBlock;
using tavorne::alloctest::newBlockNothrow;
using tavorne::alloctest::rawRelease;

// Every replaceable form of operator new and delete.
void* operator new(std::size_t size) { return newBlock(size); }
void* operator new[](std::size_t size) { return newBlock(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return newBlockNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return newBlockNothrow(size); }
void* operator new(std::size_t size, std::align_val_t a) { return newAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return newAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return newAlignedNothrow(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return newAlignedNothrow(size, a);
}
// One release serves the plain, array, sized and aligned forms, since the aligned blocks also come
// from allocators whose memory free accepts. Size and alignment are not needed.
void operator delete(void* p) noexcept { rawRelease(p); }
void operator delete[](void* p) noexcept { rawRelease(p); }
void operator delete(void* p, std::size_t) noexcept { rawRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { rawRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { rawRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { rawRelease(p); }
void operator delete(void* p, std::align_val_t) noexcept { rawRelease(p); }
void operator delete[](void* p, std::align_val_t) noexcept { rawRelease(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { rawRelease(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { rawRelease(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { rawRelease(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { rawRelease(p); }

#if !defined(TAVORNE_SANITIZED)
// The malloc family, forwarding to the C library's allocator. A failure sets ENOMEM as
// the real allocator does, so callers that look at errno see what they would see.
namespace {

void* failedCall() noexcept {
    errno = ENOMEM;
    return nullptr;
}

bool failMalloc() noexcept { return tavorne::alloctest::failThisCall(tavorne::alloctest::Family::Malloc); }

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    if (failMalloc()) return failedCall();
    return tavorne::alloctest::obtained(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    if (failMalloc()) return failedCall();
    // An overflowing count times size is left to the C library, which answers null, and obtained
    // then counts no block.
    return tavorne::alloctest::obtained(__libc_calloc(count, size));
}

void* realloc(void* p, std::size_t size) {
    // Handled before failMalloc because malloc numbers the call itself; asking here first would
    // number it twice.
    if (p == nullptr) return malloc(size);
    if (size == 0) {
        // Resizing to zero is a release, so it is neither numbered nor refused, and the live total
        // drops by one.
        rawRelease(p);
        return nullptr;
    }
    // On refusal the old block is untouched and still belongs to the caller, as realloc promises,
    // so gLive stays as it was.
    if (failMalloc()) return failedCall();
    return __libc_realloc(p, size);  // the block is moved or grown: still one block
}

void* memalign(std::size_t alignment, std::size_t size) {
    if (failMalloc()) return failedCall();
    return tavorne::alloctest::obtained(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // Failure is reported through the return value, and the caller's pointer is written only on
    // success.
    if (failMalloc()) return ENOMEM;
    void* p = tavorne::alloctest::obtained(__libc_memalign(alignment, size));
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p) { rawRelease(p); }

}  // extern "C"
#endif
