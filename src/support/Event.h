// A process-private event: manual-reset (a signal releases every waiter and stays until
// reset) or auto-reset (a successful wait resets it). Who a pulse releases is decided
// the same way on every platform (support/Event.cpp), over the platform's lock and
// condition variable (a POSIX mutex and condition variable; on Windows a slim
// reader/writer lock and a condition variable, since the kernel event's PulseEvent
// loses a wake-up when a waiter is momentarily out of its wait). Safe to use from
// several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tavorne {

class Event {
public:
    static constexpr std::int32_t kTimedOut = 0;
    static constexpr std::int32_t kSignalled = 1;
    static constexpr std::int32_t kFailed = 2;

    // Non-zero `manualReset` makes a manual-reset event, 0 an auto-reset one.
    // The event starts non-signalled. When the platform object, or the memory for it,
    // cannot be had, the event is absent: wait answers 2 and pulse 0.
    explicit Event(std::uint8_t manualReset) noexcept;
    virtual ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Waits until the event is signalled (1) or `timeoutMs` runs out (0); any negative
    // limit waits without limit, 0 only tests. 2 for a failed wait, including on an
    // event whose platform object could not be created.
    virtual std::int32_t wait(std::int32_t timeoutMs) noexcept;
    // Signals and resets at once: releases the threads waiting at this moment (all of
    // them for manual-reset, at most one for auto-reset); latches nothing.
    // Non-zero on success, 0 on failure.
    virtual std::int32_t pulse() noexcept;

    // The number of threads inside `wait` at this moment (0 when the platform object
    // could not be created). Once it counts a thread, a pulse reaches that thread. For
    // tests and diagnostics: the value may change as soon as it is returned.
    std::int32_t waitingThreads() const noexcept;

private:
    // How one sleep on the platform's condition variable ended.
    enum class Sleep { Woken, TimedOut, Failed };
    // A point on the platform's monotonic clock, in that clock's own units.
    using Deadline = std::int64_t;

    // Whether a pulse has released a waiter that started in `myGeneration`; takes the
    // auto-reset token when it has. Called with the lock held.
    bool takeRelease(std::uint64_t myGeneration) noexcept;

    // The platform's primitives (support/linux/Event.cpp, support/windows/Event.cpp); who
    // a pulse releases is decided above them, the same on every platform
    // (support/Event.cpp). Called only on an event that is not absent.
    // Takes the lock; false when it could not be taken.
    bool lock() const noexcept;
    void unlock() const noexcept;
    // The point `timeoutMs` (> 0) milliseconds from now; false when the clock failed.
    static bool deadlineAfter(std::int32_t timeoutMs, Deadline& deadline) noexcept;
    // With the lock held, gives it up until woken (spuriously too) or until `deadline`
    // when `limited`, and takes it again.
    Sleep sleep(bool limited, Deadline deadline) noexcept;
    // Wakes every sleeping thread; false when the platform failed to.
    bool wakeAll() noexcept;

    struct Platform;
    std::unique_ptr<Platform> platform_;  // the lock and condition variable; null when the event is absent

    // Kept under the platform's lock.
    bool manualReset_ = false;
    std::uint64_t generation_ = 0;        // count of pulses that met at least one waiter
    std::uint64_t waiters_ = 0;           // threads inside wait
    std::vector<std::uint64_t> tokens_;   // generations of the auto-reset releases not yet taken, oldest first
};

}  // namespace tavorne
