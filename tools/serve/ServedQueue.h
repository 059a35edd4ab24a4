// The queue a web view serves: one scan of the directory (as every command opens it:
// through the library's opener, read-only), kept and shared by the requests until
// the files change, then scanned again by the first request after the change. What
// the survey of the files finds (check, stats and the charts) is worked out once per
// scan, when first asked for. Nothing here writes to the queue directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CheckReport.h"
#include "Console.h"
#include "inspect/SegmentSurvey.h"
#include "StatsFigures.h"
#include "ToolReporter.h"
#include "storage/QStorage.h"

namespace tavorne::serve {

// What the survey of the files tells, for the check page, the stats and the charts.
struct QueueSurvey {
    std::vector<SegmentSummary> segments;
    std::int64_t damages = 0;  // findings of the survey (stats' "damages")
    cli::CheckReport check;
    cli::StatsFigures stats;
};

// What tells whether the directory's files changed: each entry's name, size, time of
// last change and identity (another file put under its name). A change notification alone is not enough: opening a file for
// writing and closing it again (a host's peek does, and so does the check of write
// access) notifies without changing anything.
std::string directorySignature(const std::string& directory);

// One scan of the queue. Requests use it under its lock, one at a time.
class QueueSnapshot {
public:
    QueueSnapshot(std::string directory, std::uint64_t generation, std::string signature);

    std::mutex& lock() noexcept { return lock_; }
    QStorage& storage() noexcept { return *storage_; }
    const std::string& directory() const noexcept { return directory_; }
    std::uint64_t generation() const noexcept { return generation_; }
    const std::string& signature() const noexcept { return signature_; }
    // Damage the scan found (as list shows it on standard error).
    const std::vector<DamageRecord>& scanDamages() const noexcept { return scanDamages_; }
    // The survey, made on the first call (under lock()).
    const QueueSurvey& survey();

private:
    std::string directory_;
    std::uint64_t generation_;
    std::string signature_;
    std::mutex lock_;
    cli::Console console_;
    std::unique_ptr<QStorage> storage_;
    std::vector<DamageRecord> scanDamages_;
    std::unique_ptr<QueueSurvey> survey_;
};

class ServedQueue {
public:
    // Scans `directory` at once: CommandFailure when it cannot be read.
    explicit ServedQueue(std::string directory);

    // Tells that the files changed (the change watch, from its own thread).
    void changed() noexcept { changes_.fetch_add(1, std::memory_order_relaxed); }

    // The scan that shows the files as they are now: the kept one, unless a change was
    // notified since and the directory's signature differs from the scan's. CommandFailure when a new scan cannot read the directory.
    std::shared_ptr<QueueSnapshot> current();

private:
    std::string directory_;
    std::atomic<std::uint64_t> changes_{0};
    std::uint64_t looked_ = 0;  // the notifications answered so far
    std::mutex lock_;
    std::shared_ptr<QueueSnapshot> snapshot_;
};

}  // namespace tavorne::serve
