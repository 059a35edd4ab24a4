// Event's primitives over a POSIX mutex and a condition variable on the monotonic clock;
// who a pulse releases is decided in support/Event.cpp.
#include "support/Event.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace tavorne {

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

}  // namespace

struct Event::Platform {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// The deadline is in nanoseconds of the monotonic clock.
bool Event::deadlineAfter(std::int32_t timeoutMs, Deadline& deadline) noexcept {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return false;
    }
    deadline = static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec +
               static_cast<std::int64_t>(timeoutMs) * 1000000;
    return true;
}

Event::Event(std::uint8_t manualReset) noexcept : manualReset_(manualReset != 0) {
    // When the memory for the platform object is refused, or the platform refuses its
    // mutex or condition variable, the event is absent.
    std::unique_ptr<Platform> platform(new (std::nothrow) Platform);
    if (!platform) {
        return;
    }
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

bool Event::lock() const noexcept { return pthread_mutex_lock(&platform_->mutex) == 0; }

void Event::unlock() const noexcept { pthread_mutex_unlock(&platform_->mutex); }

Event::Sleep Event::sleep(bool limited, Deadline deadline) noexcept {
    Platform& p = *platform_;
    int rc = 0;
    if (limited) {
        timespec until{};
        until.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
        until.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
        rc = pthread_cond_timedwait(&p.cond, &p.mutex, &until);
    } else {
        rc = pthread_cond_wait(&p.cond, &p.mutex);
    }
    if (rc == 0) {
        return Sleep::Woken;
    }
    return rc == ETIMEDOUT ? Sleep::TimedOut : Sleep::Failed;
}

bool Event::wakeAll() noexcept { return pthread_cond_broadcast(&platform_->cond) == 0; }

}  // namespace tavorne
