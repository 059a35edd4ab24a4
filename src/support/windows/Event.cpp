// Event's primitives over a Win32 slim reader/writer lock and a condition variable; who
// a pulse releases is decided in support/Event.cpp.
//
// The kernel event's own pulse (PulseEvent) is not used: it releases only the threads
// that are inside their wait at that instant, so a waiter that the system has taken out
// of its wait for a moment (a kernel-mode APC, a debugger) misses a pulse that it was
// waiting for. This event keeps the pulse's promise on the native lock and condition
// variable instead.
#include "support/Event.h"

#include <windows.h>

#include <cstdint>
#include <new>

namespace tavorne {

struct Event::Platform {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE cond = CONDITION_VARIABLE_INIT;
};

// Nothing here can throw: the platform record is allocated without exceptions and an
// empty vector holds no memory; the lock and condition variable need no creation.
Event::Event(std::uint8_t manualReset) noexcept
    : platform_(new (std::nothrow) Platform), manualReset_(manualReset != 0) {}

Event::~Event() = default;

// The deadline is in milliseconds of the tick count.
bool Event::deadlineAfter(std::int32_t timeoutMs, Deadline& deadline) noexcept {
    deadline = static_cast<Deadline>(::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs));
    return true;
}

bool Event::lock() const noexcept {
    ::AcquireSRWLockExclusive(&platform_->lock);
    return true;
}

void Event::unlock() const noexcept { ::ReleaseSRWLockExclusive(&platform_->lock); }

Event::Sleep Event::sleep(bool limited, Deadline deadline) noexcept {
    Platform& p = *platform_;
    DWORD wait = INFINITE;
    if (limited) {
        const ULONGLONG now = ::GetTickCount64();
        const auto until = static_cast<ULONGLONG>(deadline);
        if (now >= until) {
            return Sleep::TimedOut;
        }
        wait = static_cast<DWORD>(until - now);
    }
    if (::SleepConditionVariableSRW(&p.cond, &p.lock, wait, 0) != 0) {
        return Sleep::Woken;
    }
    return ::GetLastError() == ERROR_TIMEOUT ? Sleep::TimedOut : Sleep::Failed;
}

bool Event::wakeAll() noexcept {
    ::WakeAllConditionVariable(&platform_->cond);
    return true;
}

}  // namespace tavorne
