// Makes the pages of memory that its owner is about to fill present on a helper thread,
// a bounded window ahead of where the owner writes, so that the kernel's work for each
// fresh page (taking it and clearing it) runs on another core at the same time as the
// owner's own work, and the owner's writes find their pages already there.
//
// The owner names up to kMaxRanges ranges of one page mapping each, every one filled
// front to back at a fixed number of bytes per unit (for the message index: one unit per
// entry, 64 bytes of entry, 4 of order and 1 of priority slot), and publishes how many
// units it has written with advance(). The helper keeps, in each range, the pages from
// the published progress to `windowUnits` units beyond it present, and nothing beyond
// that or beyond the limit the owner sets (how many units it still expects): memory
// beyond the owner's real progress plus the window is never taken, however large the
// ranges are. A page is made present without its bytes being read or changed
// (on Linux: madvise MADV_POPULATE_WRITE), so the helper never races the owner's writes
// and the owner sees exactly the bytes it wrote, or zero where it wrote nothing.
//
// The ranges must stay mapped where they are, at least as large, from start() until
// stop() has returned: stop before any of them grows, moves, shrinks or is unmapped.
// stop() joins the helper; the destructor stops. start() answers false, and nothing
// runs, where the platform has no such helper (Windows), the system refuses a thread, or
// no range is given; the owner then simply takes each page fault itself, as without this
// class. When the system refuses to make pages present the helper ends early, with the
// same effect. Nothing here throws. One owner thread calls start, advance and stop; not
// copyable or movable.
// Implemented per platform (support/linux/PageFaultAhead.cpp, support/windows/PageFaultAhead.cpp).
#pragma once

#include <atomic>
#include <cstddef>

namespace tavorne {

class PageFaultAhead {
public:
    static constexpr std::size_t kMaxRanges = 4;

    struct Range {
        unsigned char* begin = nullptr;  // at a page boundary
        std::size_t bytes = 0;           // mapped from begin: a whole number of pages
        std::size_t bytesPerUnit = 0;  // how far one unit of progress fills it
    };

    PageFaultAhead() noexcept = default;
    ~PageFaultAhead() { stop(); }
    PageFaultAhead(const PageFaultAhead&) = delete;
    PageFaultAhead& operator=(const PageFaultAhead&) = delete;

    // Starts the helper over `count` ranges (at most kMaxRanges; ranges of no bytes or no
    // bytes per unit are left out) with the progress at `doneUnits` and the limit at
    // `limitUnits`. A helper already running is stopped first. True when the helper runs.
    bool start(const Range* ranges, std::size_t count, std::size_t doneUnits, std::size_t windowUnits,
               std::size_t limitUnits) noexcept;

    // The owner has written `doneUnits` units of each range (never fewer than before).
    void advance(std::size_t doneUnits) noexcept { progress_.store(doneUnits, std::memory_order_relaxed); }

    // The owner expects to write no more than `units` units in all, as far as it can tell
    // now: the helper makes no page present for the units from there on (those present
    // already stay). May move either way.
    void limit(std::size_t units) noexcept { limit_.store(units, std::memory_order_relaxed); }

    // Ends and joins the helper; nothing when none runs. Afterwards the ranges are the
    // owner's alone again.
    void stop() noexcept;

    bool running() const noexcept { return helper_ != nullptr; }

    // For tests: the progress plus the window (or the limit) as far as the helper had
    // made every page present when it last found nothing more to do.
    std::size_t coveredUnits() const noexcept { return covered_.load(std::memory_order_acquire); }

private:
    struct Helper;  // the thread, per platform
    void run() noexcept;

    Range ranges_[kMaxRanges]{};
    std::size_t rangeCount_ = 0;
    std::size_t windowUnits_ = 0;
    std::atomic<std::size_t> progress_{0};
    std::atomic<std::size_t> limit_{0};
    std::atomic<std::size_t> covered_{0};
    std::atomic<bool> stopping_{false};
    Helper* helper_ = nullptr;
};

}  // namespace tavorne
