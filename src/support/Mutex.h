// A process-private mutual-exclusion lock over the platform's mutex object.
// Safe to use from several threads at once. If the platform object could not be
// created, lock and unlock fail quietly (nonzero / zero results) instead of crashing.
#pragma once

#include <cstdint>
#include <memory>

#include "support/ThreadAnnotations.h"

namespace tavorne {

class TAV_CAPABILITY("mutex") Mutex {
public:
    Mutex() noexcept;
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits without time limit until the calling thread owns the mutex.
    // Returns 0 when the mutex was obtained.
    std::int32_t lock() noexcept TAV_ACQUIRE();
    // Gives up the calling thread's ownership. Non-zero on success, 0 on failure.
    std::int32_t unlock() noexcept TAV_RELEASE();

private:
    struct Platform;
    std::unique_ptr<Platform> platform_;  // null when the platform refused to create it
};

}  // namespace tavorne
