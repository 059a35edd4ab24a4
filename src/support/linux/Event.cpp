// Event over a POSIX mutex and a condition variable on the monotonic clock.
//
// A pulse latches nothing: it only releases threads that are waiting at that moment.
// Every wait remembers the generation it started in; a pulse starts a new generation.
// A manual-reset pulse releases every waiter of an earlier generation. An auto-reset
// pulse issues one release token (only when some present waiter holds none yet), marked
// with the pulse's generation, that a waiter of an earlier generation takes on waking;
// waiters that arrive after the pulse cannot take it, and since every waiter present at
// the pulse is woken and checks for a token before it looks at its time limit, each token
// is taken by one of them. A waiter takes the oldest token it may take, so a later pulse's
// token never strands a thread that only an earlier pulse could release.
#include "support/Event.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <new>

namespace tavorne {

struct Event::Platform {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool manualReset = false;
    std::uint64_t generation = 0;   // count of pulses that met at least one waiter
    std::uint64_t waiters = 0;      // threads inside wait
    std::deque<std::uint64_t> tokens;  // generations of the auto-reset releases not yet taken, oldest first

    // Whether a pulse has released a waiter that started in `myGeneration`; takes the
    // auto-reset token when it has. Called with the mutex held.
    bool takeRelease(std::uint64_t myGeneration) noexcept {
        if (manualReset) {
            return generation != myGeneration;
        }
        for (auto it = tokens.begin(); it != tokens.end(); ++it) {
            if (myGeneration < *it) {
                tokens.erase(it);
                return true;
            }
        }
        return false;
    }
};

namespace {

// The absolute monotonic time `timeoutMs` milliseconds from now.
bool deadlineAfter(std::int32_t timeoutMs, timespec& deadline) noexcept {
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        return false;
    }
    constexpr long kNanosPerSecond = 1000000000L;
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= kNanosPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosPerSecond;
    }
    return true;
}

}  // namespace

Event::Event(std::uint8_t manualReset) noexcept {
    // Building the platform object allocates twice (the object, and the token queue's
    // first block, which its constructor takes); when either is refused the event is
    // absent, like one the platform refuses.
    std::unique_ptr<Platform> platform;
    try {
        platform = std::make_unique<Platform>();
    } catch (...) {
        return;
    }
    platform->manualReset = manualReset != 0;
    if (pthread_mutex_init(&platform->mutex, nullptr) != 0) {
        return;
    }
    pthread_condattr_t attr;
    bool made = false;
    if (pthread_condattr_init(&attr) == 0) {
        made = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
               pthread_cond_init(&platform->cond, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (!made) {
        pthread_mutex_destroy(&platform->mutex);
        return;
    }
    platform_ = std::move(platform);
}

Event::~Event() {
    if (platform_) {
        pthread_cond_destroy(&platform_->cond);
        pthread_mutex_destroy(&platform_->mutex);
    }
}

std::int32_t Event::wait(std::int32_t timeoutMs) noexcept {
    if (!platform_) {
        return kFailed;
    }
    Platform& p = *platform_;
    if (timeoutMs == 0) {
        // Nothing is ever latched, so a test without waiting never finds a signal.
        return kTimedOut;
    }
    timespec deadline{};
    const bool limited = timeoutMs > 0;
    if (limited && !deadlineAfter(timeoutMs, deadline)) {
        return kFailed;
    }
    if (pthread_mutex_lock(&p.mutex) != 0) {
        return kFailed;
    }
    const std::uint64_t myGeneration = p.generation;
    ++p.waiters;
    std::int32_t result = kFailed;
    int rc = 0;
    for (;;) {
        // Checked after every wake-up, spurious ones included, and before the time
        // limit or a failure is looked at, so that a release owed to this waiter is
        // always taken.
        if (p.takeRelease(myGeneration)) {
            result = kSignalled;
            break;
        }
        if (rc == ETIMEDOUT) {
            result = kTimedOut;
            break;
        }
        if (rc != 0) {
            result = kFailed;
            break;
        }
        rc = limited ? pthread_cond_timedwait(&p.cond, &p.mutex, &deadline)
                     : pthread_cond_wait(&p.cond, &p.mutex);
    }
    --p.waiters;
    pthread_mutex_unlock(&p.mutex);
    return result;
}

std::int32_t Event::pulse() noexcept {
    if (!platform_) {
        return 0;
    }
    Platform& p = *platform_;
    if (pthread_mutex_lock(&p.mutex) != 0) {
        return 0;
    }
    // With no waiter (or, for auto-reset, a token already owed to every waiter) the
    // pulse has nothing to release and leaves no trace.
    const bool releases = p.manualReset ? p.waiters > 0 : p.waiters > p.tokens.size();
    int rc = 0;
    if (releases) {
        if (!p.manualReset) {
            try {
                p.tokens.push_back(p.generation + 1);
            } catch (...) {
                pthread_mutex_unlock(&p.mutex);
                return 0;
            }
        }
        ++p.generation;
        rc = pthread_cond_broadcast(&p.cond);
    }
    pthread_mutex_unlock(&p.mutex);
    return rc == 0 ? 1 : 0;
}

std::int32_t Event::waitingThreads() const noexcept {
    if (!platform_) {
        return 0;
    }
    Platform& p = *platform_;
    if (pthread_mutex_lock(&p.mutex) != 0) {
        return 0;
    }
    const std::uint64_t waiting = p.waiters;
    pthread_mutex_unlock(&p.mutex);
    return static_cast<std::int32_t>(waiting);
}

}  // namespace tavorne
