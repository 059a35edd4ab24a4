#include "support/Mutex.h"
#include "support/MutexLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BoundedWait.h"

namespace tavorne {
namespace {

using testing::settle;
using testing::waitUntil;

// A second thread that takes `mutex` through a MutexLock, records that it got it and
// lets it go again.
class Contender {
public:
    explicit Contender(Mutex& mutex) : mutex_(mutex) {
        thread_ = std::thread([this] {
            started_.store(true);
            MutexLock lock(mutex_);
            acquired_.store(true);
        });
    }
    ~Contender() {
        if (!waitUntil([this] { return acquired(); })) {
            mutex_.unlock();  // a lock that was never released: free the thread to end
        }
        thread_.join();
    }
    Contender(const Contender&) = delete;
    Contender& operator=(const Contender&) = delete;

    bool started() const { return started_.load(); }
    bool acquired() const { return acquired_.load(); }

private:
    Mutex& mutex_;
    std::atomic<bool> started_{false};
    std::atomic<bool> acquired_{false};
    std::thread thread_;
};

// True when another thread can take `mutex` now.
bool freeForAnotherThread(Mutex& mutex) {
    Contender other(mutex);
    return waitUntil([&] { return other.acquired(); });
}

TEST(MutexTest, LockAnswersZeroAndUnlockNonZero) {
    Mutex m;
    EXPECT_EQ(m.lock(), 0);
    EXPECT_NE(m.unlock(), 0);
    EXPECT_EQ(m.lock(), 0);  // free again
    EXPECT_NE(m.unlock(), 0);
}

TEST(MutexLockTest, SecondThreadStaysBlockedWhileHeldAndProceedsAfter) {
    Mutex m;
    std::unique_ptr<Contender> other;
    {
        MutexLock held(m);
        other = std::make_unique<Contender>(m);
        ASSERT_TRUE(waitUntil([&] { return other->started(); }));
        settle();
        EXPECT_FALSE(other->acquired());
    }
    EXPECT_TRUE(waitUntil([&] { return other->acquired(); }));
}

TEST(MutexLockTest, ReleasesWhenAnExceptionLeavesTheScope) {
    Mutex m;
    std::unique_ptr<Contender> other;
    bool caught = false;
    try {
        MutexLock held(m);
        other = std::make_unique<Contender>(m);
        ASSERT_TRUE(waitUntil([&] { return other->started(); }));
        throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
    EXPECT_TRUE(waitUntil([&] { return other->acquired(); }));
    other.reset();
    EXPECT_TRUE(freeForAnotherThread(m));
}

int guardedWork(Mutex& m, bool leaveEarly) {
    MutexLock held(m);
    if (leaveEarly) {
        return 1;
    }
    return 2;
}

TEST(MutexLockTest, ReleasesOnEveryReturnPath) {
    // One mutex per path, so that a lock left held by one path cannot block the next.
    Mutex early;
    EXPECT_EQ(guardedWork(early, true), 1);
    EXPECT_TRUE(freeForAnotherThread(early));
    Mutex late;
    EXPECT_EQ(guardedWork(late, false), 2);
    EXPECT_TRUE(freeForAnotherThread(late));
}

TEST(MutexLockTest, SerialisesIncrementsFromSeveralThreads) {
    // Shared so that threads a broken lock leaves blocked can be abandoned safely.
    struct Shared {
        Mutex m;
        long counter = 0;  // guarded by m; a data race here is what tsan would report
        std::atomic<int> finished{0};
    };
    auto shared = std::make_shared<Shared>();
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([shared] {
            for (int i = 0; i < 10000; ++i) {
                MutexLock held(shared->m);
                ++shared->counter;
            }
            shared->finished.fetch_add(1);
        });
    }
    const bool allFinished = waitUntil([&] { return shared->finished.load() == kThreads; });
    for (auto& t : threads) {
        if (allFinished) {
            t.join();
        } else {
            t.detach();
        }
    }
    ASSERT_TRUE(allFinished) << "threads stayed blocked on the mutex";
    MutexLock held(shared->m);
    EXPECT_EQ(shared->counter, 40000L);
}

}  // namespace
}  // namespace tavorne
