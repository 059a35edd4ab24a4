#include "storage/QStorage.h"

#include <algorithm>
#include <new>

#include "support/DirectoryListing.h"
#include "support/MutexLock.h"

namespace tavorne {

QStorage::QStorage(const std::string& name, const std::string& directory, const std::string& mode,
                   std::int32_t sizeLimit)
    : QStorage(name, directory, mode, sizeLimit, standardOutputReporter()) {}

QStorage::QStorage(const std::string& name, const std::string& directory, const std::string& mode,
                   std::int32_t sizeLimit, DamageReporter& reporter)
    : mode_(mode), directory_(directory), sizeLimit_(sizeLimit), name_(name), reporter_(&reporter) {
    {
        // Nothing else can reach the storage yet, so the lock costs nothing here; held,
        // it lets the thread-safety analysis check the scan as it checks the operations.
        MutexLock lock(mutex_);
        loadSegments();
    }

    if (mode_ == "2") {
        try {
            archive_ = std::make_unique<QStorage>(name_ + ".archive",
                                                  directory_.path() + kPathSeparator + "archive", "8",
                                                  kArchiveSizeLimit, reporter);
        } catch (const std::bad_alloc&) {
            archive_.reset();  // a companion that cannot be had is simply absent
        }
    }
    reporter_ = nullptr;
}

QStorage::~QStorage() {
    // The companion goes first; the members then go in reverse declaration order, the
    // cursor table (and the handles it holds) before the index it points into.
    archive_.reset();
}

const std::string* QStorage::scannedSegmentPath(std::int32_t number) const noexcept {
    const auto it = std::lower_bound(segmentPaths_.begin(), segmentPaths_.end(), number,
                                     [](const auto& kept, std::int32_t n) { return kept.first < n; });
    if (it == segmentPaths_.end() || it->first != number) return nullptr;
    return &it->second;
}

std::string QStorage::segmentPath(std::int32_t number) const { return directory_.segmentPath(number); }

}  // namespace tavorne
