// Event over a Win32 slim reader/writer lock and a condition variable.
//
// The kernel event's own pulse (PulseEvent) is not used: it releases only the threads
// that are inside their wait at that instant, so a waiter that the system has taken out
// of its wait for a moment (a kernel-mode APC, a debugger) misses a pulse that it was
// waiting for. This event keeps the pulse's promise on the native lock and condition
// variable instead, with the same rules as on Linux:
//
// A pulse latches nothing: it only releases threads that are waiting at that moment.
// Every wait remembers the generation it started in; a pulse starts a new generation.
// A manual-reset pulse releases every waiter of an earlier generation. An auto-reset
// pulse issues one release token (only when some present waiter holds none yet), marked
// with the pulse's generation, that a waiter of an earlier generation takes on waking;
// waiters that arrive after the pulse cannot take it, and since every waiter present at
// the pulse is woken and checks for a token before it looks at its time limit, each
// token is taken by one of them. A waiter takes the oldest token it may take, so a later
// pulse's token never strands a thread that only an earlier pulse could release.
#include "support/Event.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <vector>

namespace tavorne {

struct Event::Platform {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE cond = CONDITION_VARIABLE_INIT;
    bool manualReset = false;
    std::uint64_t generation = 0;       // count of pulses that met at least one waiter
    std::uint64_t waiters = 0;          // threads inside wait
    std::vector<std::uint64_t> tokens;  // generations of the auto-reset releases not yet taken, oldest first

    // Whether a pulse has released a waiter that started in `myGeneration`; takes the
    // auto-reset token when it has. Called with the lock held.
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

// Nothing here can throw: the platform record is allocated without exceptions and an
// empty vector holds no memory; the lock and condition variable need no creation.
Event::Event(std::uint8_t manualReset) noexcept
    : platform_(new (std::nothrow) Platform) {
    if (platform_) {
        platform_->manualReset = manualReset != 0;
    }
}

Event::~Event() = default;

std::int32_t Event::wait(std::int32_t timeoutMs) noexcept {
    if (!platform_) {
        return kFailed;
    }
    Platform& p = *platform_;
    if (timeoutMs == 0) {
        // Nothing is ever latched, so a test without waiting never finds a signal.
        return kTimedOut;
    }
    const bool limited = timeoutMs > 0;
    const ULONGLONG deadline = limited ? ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs) : 0;
    ::AcquireSRWLockExclusive(&p.lock);
    const std::uint64_t myGeneration = p.generation;
    ++p.waiters;
    std::int32_t result = kFailed;
    bool timedOut = false;
    bool failed = false;
    for (;;) {
        // Checked after every wake-up, spurious ones included, and before the time
        // limit or a failure is looked at, so that a release owed to this waiter is
        // always taken.
        if (p.takeRelease(myGeneration)) {
            result = kSignalled;
            break;
        }
        if (timedOut) {
            result = kTimedOut;
            break;
        }
        if (failed) {
            result = kFailed;
            break;
        }
        DWORD wait = INFINITE;
        if (limited) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline) {
                timedOut = true;
                continue;
            }
            wait = static_cast<DWORD>(deadline - now);
        }
        if (::SleepConditionVariableSRW(&p.cond, &p.lock, wait, 0) == 0) {
            if (::GetLastError() == ERROR_TIMEOUT) {
                timedOut = true;
            } else {
                failed = true;
            }
        }
    }
    --p.waiters;
    ::ReleaseSRWLockExclusive(&p.lock);
    return result;
}

std::int32_t Event::pulse() noexcept {
    if (!platform_) {
        return 0;
    }
    Platform& p = *platform_;
    ::AcquireSRWLockExclusive(&p.lock);
    // With no waiter (or, for auto-reset, a token already owed to every waiter) the
    // pulse has nothing to release and leaves no trace.
    const bool releases = p.manualReset ? p.waiters > 0 : p.waiters > p.tokens.size();
    if (releases) {
        if (!p.manualReset) {
            try {
                p.tokens.push_back(p.generation + 1);
            } catch (...) {
                ::ReleaseSRWLockExclusive(&p.lock);
                return 0;
            }
        }
        ++p.generation;
        ::WakeAllConditionVariable(&p.cond);
    }
    ::ReleaseSRWLockExclusive(&p.lock);
    return 1;
}

std::int32_t Event::waitingThreads() const noexcept {
    if (!platform_) {
        return 0;
    }
    Platform& p = *platform_;
    ::AcquireSRWLockShared(&p.lock);
    const std::uint64_t waiting = p.waiters;
    ::ReleaseSRWLockShared(&p.lock);
    return static_cast<std::int32_t>(waiting);
}

}  // namespace tavorne
