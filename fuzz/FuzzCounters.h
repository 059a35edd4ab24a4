// Counts of what a target's peeks reached, printed to standard error when the process
// ends if TAVORNE_FUZZ_COUNTS is set: how many bodies were peeked, and how many of them
// were longer than what a peek holds without a heap block (3,527 bytes), so that a
// one-off run shows whether the inputs reach the long-body path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavorne::fuzz {

struct FuzzCounters {
    std::uint64_t bodies = 0;
    std::uint64_t longBodies = 0;
    std::uint64_t longest = 0;

    static FuzzCounters& instance() {
        static FuzzCounters* counters = [] {
            auto* c = new FuzzCounters;
            if (std::getenv("TAVORNE_FUZZ_COUNTS") != nullptr) std::atexit(print);
            return c;
        }();
        return *counters;
    }
    static void print() {
        const FuzzCounters& c = instance();
        std::fprintf(stderr, "fuzz counts: %llu bodies peeked, %llu longer than 3527 bytes, longest %llu\n",
                     static_cast<unsigned long long>(c.bodies), static_cast<unsigned long long>(c.longBodies),
                     static_cast<unsigned long long>(c.longest));
    }
};

// A body of `length` bytes peeked successfully.
inline void countBodyPeek(std::uint64_t length) {
    FuzzCounters& c = FuzzCounters::instance();
    if (length > 0x7FFFFFFFu) return;  // a negative stored length: no body copied
    ++c.bodies;
    if (length > 3527) ++c.longBodies;
    if (length > c.longest) c.longest = length;
}

}  // namespace tavorne::fuzz
