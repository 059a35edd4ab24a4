/*
 * Runs real threads against Event to check which of them a pulse lets go and what wait answers,
 * for both the manual-reset and auto-reset kinds. Helper threads block in wait and publish the
 * answer through an atomic, which the test thread polls with a time limit, so a lost release shows
 * up as a failed expectation. Tests with blocked threads first poll the event's own waiting count,
 * because a pulse sent before a thread waits has no effect on it. The last tests aim at the short
 * gap between a pulse and the wake-up of the thread it released.
 */
#include "support/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "BoundedWait.h"

namespace tavorne {
namespace {

using testing::kPatience;
using testing::settle;
using testing::waitUntil;

constexpr std::uint8_t kManual = 1;
constexpr std::uint8_t kAuto = 0;
// Must differ from every answer wait can give, since finished() treats this value as "still inside
// wait".
constexpr std::int32_t kUnfinished = -100;

// One thread inside Event::wait. The event is shared so that a waiter that a broken
// implementation never releases can be left behind without touching freed memory.
class Waiter {
public:
    // The lambda copies both shared pointers and leaves out `this`, so the thread depends on
    // nothing owned by the Waiter. The thread starts in the body, once state_ and event_ are set.
    Waiter(std::shared_ptr<Event> event, std::int32_t timeoutMs)
        : state_(std::make_shared<State>()), event_(std::move(event)) {
        thread_ = std::thread([state = state_, event = event_, timeoutMs] {
            state->result.store(event->wait(timeoutMs));
        });
    }
    // The predicate pulses before it looks, so even a finished waiter's destructor pulses the
    // event and may release other threads on it. Pulsing repeats because on an auto-reset event
    // another waiter may take the release.
    ~Waiter() {
        // Release a waiter the test left blocked, then join; give up (detach) only if
        // the event never lets it go.
        if (!waitUntil([&] { event_->pulse(); return finished(); }, kPatience)) {
            // A std::thread that is still joinable when destroyed ends the process, so this path
            // has to detach before returning.
            thread_.detach();
            return;
        }
        thread_.join();
    }
    // Deleting the copies also suppresses the implicit moves, which is why vectors hold waiters
    // through unique_ptr.
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    bool finished() const { return state_->result.load() != kUnfinished; }
    std::int32_t result() const { return state_->result.load(); }

private:
    struct State {
        std::atomic<std::int32_t> result{kUnfinished};
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<Event> event_;
    std::thread thread_;
};

// Starts `n` waiters and returns once every one of them is inside wait.
std::vector<std::unique_ptr<Waiter>> startWaiters(const std::shared_ptr<Event>& event, int n,
                                                  std::int32_t timeoutMs) {
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < n; ++i) {
        waiters.push_back(std::make_unique<Waiter>(event, timeoutMs));
    }
    // The count covers the whole event, so no other thread may be waiting on it here, and the
    // limit must be long enough that no waiter leaves before all are counted. EXPECT is used
    // because ASSERT cannot return from a non-void function.
    EXPECT_TRUE(waitUntil([&] { return event->waitingThreads() == n; }));
    return waiters;
}

int countFinished(const std::vector<std::unique_ptr<Waiter>>& waiters) {
    int n = 0;
    for (const auto& w : waiters) {
        n += w->finished() ? 1 : 0;
    }
    return n;
}

TEST(EventTest, WaitZeroOnANonSignalledEventAnswersZero) {
    for (const std::uint8_t kind : {kManual, kAuto}) {
        auto event = std::make_shared<Event>(kind);
        // Even a zero limit is tried on a helper thread, so that a wait which wrongly blocks fails
        // the poll below instead of hanging the test.
        Waiter w(event, 0);
        ASSERT_TRUE(waitUntil([&] { return w.finished(); }));
        EXPECT_EQ(w.result(), Event::kTimedOut);
    }
}

TEST(EventTest, TimedWaitRunsOutAndAnswersZero) {
    for (const std::uint8_t kind : {kManual, kAuto}) {
        auto event = std::make_shared<Event>(kind);
        Waiter w(event, 30);
        ASSERT_TRUE(waitUntil([&] { return w.finished(); }));
        EXPECT_EQ(w.result(), Event::kTimedOut);
        // The answer is stored after wait returns, so a timed-out thread must already have taken
        // itself off the count.
        EXPECT_EQ(event->waitingThreads(), 0);
    }
}

TEST(EventTest, NegativeLimitsWaitWithoutLimitUntilAPulse) {
    // The smallest int32 is included because it has no positive counterpart: negating it
    // overflows.
    for (const std::int32_t limit : {-1, -500, std::numeric_limits<std::int32_t>::min()}) {
        for (const std::uint8_t kind : {kManual, kAuto}) {
            SCOPED_TRACE(::testing::Message() << "limit " << limit << " kind " << int{kind});
            auto event = std::make_shared<Event>(kind);
            auto waiters = startWaiters(event, 1, limit);
            settle();
            EXPECT_FALSE(waiters[0]->finished());
            EXPECT_EQ(event->pulse(), 1);
            ASSERT_TRUE(waitUntil([&] { return waiters[0]->finished(); }));
            EXPECT_EQ(waiters[0]->result(), Event::kSignalled);
        }
    }
}

TEST(EventTest, PulseOnManualResetReleasesEveryWaiter) {
    auto event = std::make_shared<Event>(kManual);
    auto waiters = startWaiters(event, 4, -1);
    // The answer 1 is not a number of released threads: four are released here, and a pulse with
    // no waiter also answers 1.
    EXPECT_EQ(event->pulse(), 1);
    ASSERT_TRUE(waitUntil([&] { return countFinished(waiters) == 4; }));
    for (const auto& w : waiters) {
        EXPECT_EQ(w->result(), Event::kSignalled);
    }
}

TEST(EventTest, PulseOnManualResetReleasesTimedWaitersWithOne) {
    auto event = std::make_shared<Event>(kManual);
    auto waiters = startWaiters(event, 2, 60000);
    EXPECT_EQ(event->pulse(), 1);
    ASSERT_TRUE(waitUntil([&] { return countFinished(waiters) == 2; }));
    EXPECT_EQ(waiters[0]->result(), Event::kSignalled);
    EXPECT_EQ(waiters[1]->result(), Event::kSignalled);
}

TEST(EventTest, PulseOnAutoResetReleasesAtMostOneWaiter) {
    auto event = std::make_shared<Event>(kAuto);
    auto waiters = startWaiters(event, 3, -1);
    EXPECT_EQ(event->pulse(), 1);
    // Polling for at least one, then settling, lets a wrong second release show up in the exact
    // check that follows.
    ASSERT_TRUE(waitUntil([&] { return countFinished(waiters) >= 1; }));
    settle();
    EXPECT_EQ(countFinished(waiters), 1);
    EXPECT_EQ(event->waitingThreads(), 2);
    // Each further pulse releases one more.
    EXPECT_EQ(event->pulse(), 1);
    ASSERT_TRUE(waitUntil([&] { return countFinished(waiters) >= 2; }));
    settle();
    EXPECT_EQ(countFinished(waiters), 2);
    EXPECT_EQ(event->pulse(), 1);
    ASSERT_TRUE(waitUntil([&] { return countFinished(waiters) == 3; }));
    for (const auto& w : waiters) {
        EXPECT_EQ(w->result(), Event::kSignalled);
    }
}

TEST(EventTest, BackToBackAutoResetPulsesReleaseOneWaiterEach) {
    auto event = std::make_shared<Event>(kAuto);
    auto waiters = startWaiters(event, 3, -1);
    EXPECT_EQ(event->pulse(), 1);
    // Sent without waiting for the first released thread to wake, so the two releases must add up
    // rather than merge: 3 waiters, 2 pulses, 2 finished.
    EXPECT_EQ(event->pulse(), 1);
    ASSERT_TRUE(waitUntil([&] { return countFinished(waiters) >= 2; }));
    settle();
    EXPECT_EQ(countFinished(waiters), 2);
}

TEST(EventTest, PulseWithNoWaiterLatchesNothing) {
    for (const std::uint8_t kind : {kManual, kAuto}) {
        SCOPED_TRACE(int{kind});
        auto event = std::make_shared<Event>(kind);
        EXPECT_EQ(event->pulse(), 1);
        EXPECT_EQ(event->pulse(), 1);
        EXPECT_EQ(event->wait(0), Event::kTimedOut);
        EXPECT_EQ(event->wait(20), Event::kTimedOut);
        // A waiter that starts after the pulses is not released by them.
        auto waiters = startWaiters(event, 1, -1);
        settle();
        // This waiter is still blocked when the round ends; its destructor pulses it out.
        EXPECT_FALSE(waiters[0]->finished());
    }
}

TEST(EventTest, WaiterArrivingAfterAnAutoResetPulseCannotTakeItsRelease) {
    auto event = std::make_shared<Event>(kAuto);
    auto first = startWaiters(event, 1, -1);
    EXPECT_EQ(event->pulse(), 1);
    // The first thread must be out before the next startWaiters, which expects a count of exactly
    // 1.
    ASSERT_TRUE(waitUntil([&] { return first[0]->finished(); }));
    EXPECT_EQ(first[0]->result(), Event::kSignalled);
    auto late = startWaiters(event, 1, -1);
    settle();
    EXPECT_FALSE(late[0]->finished());
    EXPECT_EQ(event->pulse(), 1);
    ASSERT_TRUE(waitUntil([&] { return late[0]->finished(); }));
    EXPECT_EQ(late[0]->result(), Event::kSignalled);
}

TEST(EventTest, AutoResetPulseWithNoWaiterOwesNothingToLaterWaiters) {
    auto event = std::make_shared<Event>(kAuto);
    EXPECT_EQ(event->pulse(), 1);
    auto waiters = startWaiters(event, 2, -1);
    EXPECT_EQ(event->pulse(), 1);  // one release, not one plus the earlier pulse's
    ASSERT_TRUE(waitUntil([&] { return countFinished(waiters) >= 1; }));
    settle();
    EXPECT_EQ(countFinished(waiters), 1);
}

TEST(EventTest, AutoResetReleaseGoesToAThreadThatWaitedAtThePulse) {
    // A thread that starts waiting right after the pulse, while the released thread
    // is still waking up, must not take its release.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        auto event = std::make_shared<Event>(kAuto);
        auto early = startWaiters(event, 1, -1);
        auto go = std::make_shared<std::atomic<bool>>(false);
        auto lateResult = std::make_shared<std::atomic<std::int32_t>>(kUnfinished);
        // Spinning on `go` puts this thread into wait as soon as possible after the pulse, while
        // the early one may still be waking.
        std::thread late([event, go, lateResult] {
            while (!go->load()) {
            }
            lateResult->store(event->wait(-1));
        });
        EXPECT_EQ(event->pulse(), 1);
        go->store(true);
        // No further pulse is sent until this poll ends, so if the late thread took the release,
        // the early one stays blocked and the poll fails.
        const bool earlyReleased = waitUntil([&] { return early[0]->finished(); });
        EXPECT_TRUE(earlyReleased);
        // Pulses repeat because one sent before the late thread is inside wait is lost.
        ASSERT_TRUE(waitUntil([&] {
            event->pulse();
            return lateResult->load() != kUnfinished;
        }));
        late.join();
        if (!earlyReleased) {
            break;
        }
    }
}

TEST(EventTest, LaterAutoResetPulseCannotStrandAThreadAnEarlierPulseReleased) {
    // Pulse 1 releases the only waiter; two more threads start waiting before it has
    // woken, and pulse 2 releases one of them. The first waiter must still be released:
    // the two newcomers may not take both releases between them.
    int informative = 0;
    // Whether the newcomers arrive in time is up to the scheduler, so up to 200 rounds are tried
    // until 20 have hit the gap.
    for (int round = 0; round < 200 && informative < 20; ++round) {
        SCOPED_TRACE(round);
        auto event = std::make_shared<Event>(kAuto);
        auto early = startWaiters(event, 1, -1);
        auto go = std::make_shared<std::atomic<bool>>(false);
        std::vector<std::thread> late;
        auto lateDone = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 2; ++i) {
            late.emplace_back([event, go, lateDone] {
                while (!go->load()) {
                }
                event->wait(-1);
                lateDone->fetch_add(1);
            });
        }
        EXPECT_EQ(event->pulse(), 1);
        go->store(true);
        // Pulse again once both newcomers wait while the first is still inside wait.
        while (event->waitingThreads() < 3 && !early[0]->finished()) {
        }
        // A count of 3 means the early thread, though released, has not left wait and both
        // newcomers have joined it. Two pulses then cover three threads, and one of those releases
        // belongs to the early thread. If it has already left, the round cannot test this and the
        // second pulse is skipped.
        if (event->waitingThreads() == 3) {
            ++informative;
            event->pulse();
        }
        EXPECT_TRUE(waitUntil([&] { return early[0]->finished(); }));
        ASSERT_TRUE(waitUntil([&] {
            event->pulse();
            return lateDone->load() == 2;
        }));
        for (auto& t : late) t.join();
        if (!early[0]->finished()) break;
    }
}

TEST(EventTest, ManyPulsesAndWaitersFromSeveralThreads) {
    // Every waiter ends signalled or timed out; none is lost or crashes (for tsan).
    for (const std::uint8_t kind : {kManual, kAuto}) {
        auto event = std::make_shared<Event>(kind);
        std::atomic<bool> stop{false};
        std::thread pulser([&] {
            while (!stop.load()) {
                event->pulse();
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> threads;
        std::atomic<int> answers{0};
        std::atomic<int> odd{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    // Each thread makes 67 waits with limit 0 (i = 0, 3, ... 198) and 133 with 5
                    // ms. All are bounded, so the threads end even if no pulse reaches them.
                    const std::int32_t r = event->wait(i % 3 == 0 ? 0 : 5);
                    if (r != Event::kSignalled && r != Event::kTimedOut) {
                        odd.fetch_add(1);
                    }
                    answers.fetch_add(1);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        // The pulser stops after the waiters are joined, so pulses overlap their whole run; it
        // must be joined before `stop`, which it holds by reference, goes away.
        stop.store(true);
        pulser.join();
        // 4 threads times 200 waits.
        EXPECT_EQ(answers.load(), 800);
        EXPECT_EQ(odd.load(), 0);
        EXPECT_EQ(event->waitingThreads(), 0);
    }
}

}  // namespace
}  // namespace tavorne
