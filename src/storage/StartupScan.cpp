// The start-up scan: lists the segment files of the queue directory, orders them by
// number and walks each one into the index.
#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/QStorage.h"
#include "storage/SegmentDirectory.h"
#include "storage/SegmentReader.h"
#include "storage/SegmentWalker.h"
#include "support/DirectoryHandle.h"

namespace tavorne {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return false;
    }
    return true;
}

}  // namespace

void QStorage::loadSegments() {
    lastSegment_ = 0;
    // Modes "1" and "8" load nothing; their listing would only be discarded.
    if (equalsIgnoringCase(mode_, "1") || equalsIgnoringCase(mode_, "8")) return;

    std::vector<ListedSegment> listed = directory_.list();
    if (listed.empty()) return;

    SegmentReader reader;  // one buffer for the whole scan
    WalkTotals totals;
    MessageIndex::BulkLoad load(index_);
    // Files the listing showed as regular are opened by name inside the directory.
    const DirectoryHandle listedIn = DirectoryHandle::open(directory_.path());
    for (ListedSegment& segment : listed) {
        lastSegment_ = segment.number;
        loadSegment(segment, reader, totals, load, listedIn);
        ++totals.files;
        reporter_->progress(totals.files, totals.frames);
    }
    load.finish();
}

void QStorage::loadSegment(ListedSegment& segment, SegmentReader& reader, WalkTotals& totals,
                           MessageIndex::BulkLoad& load, const DirectoryHandle& listedIn) {
    const std::int32_t number = segment.number;
    std::int64_t indexed = 0;
    const auto indexFrame = [&](const WalkedFrame& frame) {
        if (!frame.live) return;
        // The walk visits no frame whose offset does not fit in 32 bits.
        const IndexEntry entry =
            indexEntryFromHeader(frame.indexedHeader, number, static_cast<std::int32_t>(frame.offset));
        load.add(entry);
        ++indexed;
    };
    walkSegmentFile(segment.path, number, reader, *reporter_, indexFrame, &totals,
                    segment.listedRegular ? &listedIn : nullptr);

    if (indexed > 0) {
        // A segment listed under several names is walked once per name; its count adds up.
        std::int32_t& count = segmentCounts_.try_emplace(segmentCounts_.end(), number, 0)->second;
        const std::int64_t sum = std::int64_t{count} + indexed;
        count = static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
        // Segments come in ascending order; one listed under several names is kept once.
        if (segmentPaths_.empty() || segmentPaths_.back().first < number) {
            segmentPaths_.emplace_back(number, std::move(segment.path));
        }
    }
}

}  // namespace tavorne
