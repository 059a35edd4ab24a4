#include "storage/QStorage.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "support/DirectoryListing.h"

namespace tavorne {

namespace {

DamageReporter& libraryReporter() {
    static StandardOutputReporter reporter;
    return reporter;
}

}  // namespace

QStorage::QStorage(const std::string& name, const std::string& directory, const std::string& mode,
                   std::int32_t sizeLimit)
    : QStorage(name, directory, mode, sizeLimit, libraryReporter()) {}

QStorage::QStorage(const std::string& name, const std::string& directory, const std::string& mode,
                   std::int32_t sizeLimit, DamageReporter& reporter)
    : mode_(mode), directory_(directory), sizeLimit_(sizeLimit), name_(name), reporter_(&reporter) {
    loadSegments();

    if (mode_ == "2") {
        try {
            archive_ = std::make_unique<QStorage>(name_ + ".archive",
                                                  directory_ + kPathSeparator + "archive", "8",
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

std::string QStorage::segmentPath(std::int32_t number) const {
    constexpr int kWidth = 8;
    const bool negative = number < 0;
    const std::uint32_t magnitude =
        negative ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number);
    char digits[16];
    const auto converted = std::to_chars(digits, digits + sizeof digits, magnitude);
    const auto count = static_cast<int>(converted.ptr - digits);
    const int zeros = (kWidth - (negative ? 1 : 0)) - count;

    std::string path;
    path.reserve(directory_.size() + 1 + 12 + 2);
    path += directory_;
    path += kPathSeparator;
    if (negative) path += '-';
    if (zeros > 0) path.append(static_cast<std::size_t>(zeros), '0');
    path.append(digits, static_cast<std::size_t>(count));
    path += ".q";
    return path;
}

}  // namespace tavorne
