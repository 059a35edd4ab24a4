// Bounded polling for tests with threads: a broken implementation fails a test instead
// of hanging it.
#pragma once

#include <chrono>
#include <thread>

namespace tavorne::testing {

// Generous enough for sanitizer builds on a loaded machine and for Wine, whose kernel
// objects answer through its server; only reached on failure.
inline constexpr std::chrono::milliseconds kPatience{60000};

// Polls `done` until it answers true or `limit` passes; returns its last answer.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A short pause after which a thread that should stay blocked would have had every
// chance to run on (used only to show that it did not).
inline void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace tavorne::testing
