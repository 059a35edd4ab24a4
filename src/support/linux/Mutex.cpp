// Mutex over a POSIX mutex.
#include "support/Mutex.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace tavorne {

// On a cache line of its own: every thread that takes the mutex writes this line and
// every waiter reads it, so nothing else should sit on it and travel between cores with
// it.
struct alignas(64) Mutex::Platform {
    pthread_mutex_t mutex;
    // Set while a thread owns the mutex: a hint for waiters that spin, read without
    // taking the mutex's cache line away from its owner. Not part of the locking itself.
    std::atomic<bool> held{false};
};

namespace {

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

}  // namespace

Mutex::Mutex() noexcept {
    auto platform = std::unique_ptr<Platform>(new (std::nothrow) Platform);
    if (platform && pthread_mutex_init(&platform->mutex, nullptr) == 0) {
        platform_ = std::move(platform);
    }
}

Mutex::~Mutex() {
    if (platform_) {
        pthread_mutex_destroy(&platform_->mutex);
    }
}

// The analysis cannot see through the POSIX calls; the annotations on the declarations
// state what these two do.
std::int32_t Mutex::lock() noexcept TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (!platform_) {
        return -1;
    }
    for (int i = 0; i < kSpins; ++i) {
        if (!platform_->held.load(std::memory_order_relaxed) && pthread_mutex_trylock(&platform_->mutex) == 0) {
            platform_->held.store(true, std::memory_order_relaxed);
            return 0;
        }
        spinPause();
    }
    const int status = pthread_mutex_lock(&platform_->mutex);
    if (status == 0) platform_->held.store(true, std::memory_order_relaxed);
    return static_cast<std::int32_t>(status);
}

std::int32_t Mutex::unlock() noexcept TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (!platform_) {
        return 0;
    }
    platform_->held.store(false, std::memory_order_relaxed);
    return pthread_mutex_unlock(&platform_->mutex) == 0 ? 1 : 0;
}

}  // namespace tavorne
