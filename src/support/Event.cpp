// Who a pulse releases, the same on every platform; the lock, the condition variable and
// the clock are the platform's (support/linux/Event.cpp, support/windows/Event.cpp).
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

namespace tavorne {

bool Event::takeRelease(std::uint64_t myGeneration) noexcept {
    if (manualReset_) {
        return generation_ != myGeneration;
    }
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
        if (myGeneration < *it) {
            tokens_.erase(it);
            return true;
        }
    }
    return false;
}

std::int32_t Event::wait(std::int32_t timeoutMs) noexcept {
    if (!platform_) {
        return kFailed;
    }
    if (timeoutMs == 0) {
        // Nothing is ever latched, so a test without waiting never finds a signal.
        return kTimedOut;
    }
    Deadline deadline = 0;
    const bool limited = timeoutMs > 0;
    if (limited && !deadlineAfter(timeoutMs, deadline)) {
        return kFailed;
    }
    if (!lock()) {
        return kFailed;
    }
    const std::uint64_t myGeneration = generation_;
    ++waiters_;
    std::int32_t result = kFailed;
    Sleep slept = Sleep::Woken;
    for (;;) {
        // Checked after every wake-up, spurious ones included, and before the time
        // limit or a failure is looked at, so that a release owed to this waiter is
        // always taken.
        if (takeRelease(myGeneration)) {
            result = kSignalled;
            break;
        }
        if (slept == Sleep::TimedOut) {
            result = kTimedOut;
            break;
        }
        if (slept == Sleep::Failed) {
            result = kFailed;
            break;
        }
        slept = sleep(limited, deadline);
    }
    --waiters_;
    unlock();
    return result;
}

std::int32_t Event::pulse() noexcept {
    if (!platform_) {
        return 0;
    }
    if (!lock()) {
        return 0;
    }
    // With no waiter (or, for auto-reset, a token already owed to every waiter) the
    // pulse has nothing to release and leaves no trace.
    const bool releases = manualReset_ ? waiters_ > 0 : waiters_ > tokens_.size();
    bool woken = true;
    if (releases) {
        if (!manualReset_) {
            try {
                tokens_.push_back(generation_ + 1);
            } catch (...) {
                unlock();
                return 0;
            }
        }
        ++generation_;
        woken = wakeAll();
    }
    unlock();
    return woken ? 1 : 0;
}

std::int32_t Event::waitingThreads() const noexcept {
    if (!platform_) {
        return 0;
    }
    if (!lock()) {
        return 0;
    }
    const std::uint64_t waiting = waiters_;
    unlock();
    return static_cast<std::int32_t>(waiting);
}

}  // namespace tavorne
