// Holds a Mutex for the span of one scope; releases it on every way out of the scope,
// exceptions included. Belongs to the thread that made it; never copied or handed on.
#pragma once

#include "support/Mutex.h"
#include "support/ThreadAnnotations.h"

namespace tavorne {

class TAV_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) noexcept TAV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    virtual ~MutexLock() TAV_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace tavorne
