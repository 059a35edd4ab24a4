// Pages made present ahead of their owner on a helper thread (Linux: std::thread, madvise
// MADV_POPULATE_WRITE, which takes each page as a write to it would, without writing).
#include "support/PageFaultAhead.h"

#include <sys/mman.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>
#include <thread>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tavorne {
namespace {

// Pages made present per system call: small enough that the helper reads the progress
// and the stop request often, large enough that the call's own cost is small.
constexpr std::size_t kStepBytes = std::size_t{256} << 10;

std::size_t systemPageSize() noexcept {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
}

// `units` units of `bytesPerUnit` bytes each, at most `limit`.
std::size_t bytesFor(std::size_t units, std::size_t bytesPerUnit, std::size_t limit) noexcept {
    return units >= limit / bytesPerUnit ? limit : units * bytesPerUnit;
}

}  // namespace

struct PageFaultAhead::Helper {
    std::thread thread;
};

bool PageFaultAhead::start(const Range* ranges, std::size_t count, std::size_t doneUnits,
                           std::size_t windowUnits, std::size_t limitUnits) noexcept {
    stop();
    rangeCount_ = 0;
    for (std::size_t i = 0; i < count && rangeCount_ < kMaxRanges; ++i) {
        if (ranges[i].begin != nullptr && ranges[i].bytes != 0 && ranges[i].bytesPerUnit != 0) {
            ranges_[rangeCount_++] = ranges[i];
        }
    }
    if (rangeCount_ == 0 || windowUnits == 0) return false;
    windowUnits_ = windowUnits;
    progress_.store(doneUnits, std::memory_order_relaxed);
    limit_.store(limitUnits, std::memory_order_relaxed);
    covered_.store(doneUnits, std::memory_order_relaxed);
    stopping_.store(false, std::memory_order_relaxed);

    auto* helper = new (std::nothrow) Helper;
    if (helper == nullptr) return false;
    // The helper takes none of the host's signals: they stay with the host's own threads.
    sigset_t all;
    sigset_t before;
    (void)::sigfillset(&all);
    const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
    try {
        helper->thread = std::thread([this] { run(); });
    } catch (...) {
        // No thread: the owner takes its page faults itself.
    }
    if (masked) (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!helper->thread.joinable()) {
        delete helper;
        return false;
    }
    helper_ = helper;
    return true;
}

void PageFaultAhead::stop() noexcept {
    if (helper_ == nullptr) return;
    stopping_.store(true, std::memory_order_relaxed);
    try {
        helper_->thread.join();
    } catch (...) {
        // join fails only for a thread that is not joinable or is this one; neither is
        // the case. Detaching keeps the destructor from ending the process.
        helper_->thread.detach();
    }
    delete helper_;
    helper_ = nullptr;
}

void PageFaultAhead::run() noexcept {
    const std::size_t page = systemPageSize();
    // Per range, the bytes from its start known to be present: the owner wrote them or
    // the helper made them present. Always a whole number of pages, or the range's end.
    std::size_t present[kMaxRanges] = {};
    while (!stopping_.load(std::memory_order_relaxed)) {
        const std::size_t done = progress_.load(std::memory_order_relaxed);
        std::size_t target =
            done > std::numeric_limits<std::size_t>::max() - windowUnits_ ? std::numeric_limits<std::size_t>::max()
                                                                          : done + windowUnits_;
        const std::size_t limit = limit_.load(std::memory_order_relaxed);
        if (target > limit) target = limit;
        bool worked = false;
        for (std::size_t i = 0; i < rangeCount_; ++i) {
            const Range& range = ranges_[i];
            // Pages the owner has already written past need nothing more.
            const std::size_t written = bytesFor(done, range.bytesPerUnit, range.bytes) / page * page;
            if (present[i] < written) present[i] = written;
            std::size_t wanted = bytesFor(target, range.bytesPerUnit, range.bytes);
            wanted = wanted > range.bytes - (page - 1) ? range.bytes : (wanted + page - 1) / page * page;
            if (present[i] >= wanted) continue;
            const std::size_t step = wanted - present[i] < kStepBytes ? wanted - present[i] : kStepBytes;
            if (::madvise(range.begin + present[i], step, MADV_POPULATE_WRITE) != 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    worked = true;
                    continue;
                }
                return;  // not supported here, or the memory cannot be had: the owner faults
            }
            present[i] += step;
            worked = true;
        }
        if (worked) continue;
        covered_.store(target, std::memory_order_release);
        // Caught up with the window: wait a little for the owner to move on.
        const timespec pause{0, 100 * 1000};
        (void)::nanosleep(&pause, nullptr);
    }
}

}  // namespace tavorne
