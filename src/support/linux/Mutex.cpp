// Mutex over a futex: a word that is 0 when free, 1 when held, 2 when held and a thread
// may be asleep waiting for it. Taking a free mutex and giving it back when no one
// sleeps are one atomic instruction each, with no system call; only a waiter that has
// spun in vain sleeps in the kernel, and only then does unlock wake one.
#include "support/Mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace tavorne {

// On a cache line of its own: every thread that takes the mutex writes this line and
// every waiter reads it, so nothing else should sit on it and travel between cores with
// it.
struct alignas(64) Mutex::Platform {
    std::atomic<std::uint32_t> state{0};
};

namespace {

constexpr std::uint32_t kFree = 0;
constexpr std::uint32_t kHeld = 1;
constexpr std::uint32_t kHeldWithSleepers = 2;

// How often lock() looks for the mutex to come free before it sleeps in the kernel.
// The storage holds its mutex for well under a microsecond at a time; putting a waiter
// to sleep and waking it costs several, and with many threads peeking at once that
// hand-over, not the work under the lock, would bound how many peeks run per second.
constexpr int kSpins = 1000;

void spinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

std::uint32_t* word(std::atomic<std::uint32_t>& state) noexcept {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&state);
}

// Sleeps while the word still reads `expected` (a wake or a signal may end it early;
// the caller looks again).
void futexWait(std::atomic<std::uint32_t>& state, std::uint32_t expected) noexcept {
    ::syscall(SYS_futex, word(state), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<std::uint32_t>& state) noexcept {
    ::syscall(SYS_futex, word(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

Mutex::Mutex() noexcept : platform_(new (std::nothrow) Platform) {}

Mutex::~Mutex() = default;

// The analysis cannot see through the atomic operations; the annotations on the
// declarations state what these two do.
std::int32_t Mutex::lock() noexcept TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (!platform_) {
        return -1;
    }
    std::atomic<std::uint32_t>& state = platform_->state;
    // Spin while it is held, reading the word without writing it (the owner keeps the
    // line), and try to take it only when it reads free.
    for (int i = 0; i < kSpins; ++i) {
        std::uint32_t seen = state.load(std::memory_order_relaxed);
        if (seen == kFree &&
            state.compare_exchange_weak(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
            return 0;
        }
        spinPause();
    }
    // Sleep. Whoever takes the mutex from here on marks it as maybe having sleepers, so
    // that its unlock wakes the next one.
    while (state.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
        futexWait(state, kHeldWithSleepers);
    }
    return 0;
}

std::int32_t Mutex::unlock() noexcept TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (!platform_) {
        return 0;
    }
    if (platform_->state.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) {
        futexWakeOne(platform_->state);
    }
    return 1;
}

}  // namespace tavorne
