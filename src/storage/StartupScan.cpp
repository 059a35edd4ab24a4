// The start-up scan: lists the segment files of the queue directory, orders them by
// number and walks each one into the index.
#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "index/SeenFrame.h"
#include "storage/QStorage.h"
#include "storage/SegmentDirectory.h"
#include "storage/SegmentReader.h"
#include "storage/SegmentWalker.h"
#include "support/DirectoryHandle.h"
#include "support/FileHandle.h"
#include "support/SegmentFormat.h"

namespace tavorne {

namespace {

// The most entries the index reserves room for ahead of the walk (1 GiB of address
// space); beyond them it grows as entries come.
constexpr std::size_t kExpectedAtMost = std::size_t{1} << 24;

// How many entries `files` files may give, judged from one of them of `fileSize`
// bytes: as many as fit into it if every frame were a message without a body, for
// every file. A guess, used only to reserve room ahead (so that the index need not grow
// step by step; room is only address space until entries fill it).
std::size_t expectedEntries(std::int64_t fileSize, std::size_t files) noexcept {
    if (fileSize <= 0 || files == 0) return 0;
    const auto perFile = static_cast<std::size_t>(fileSize / static_cast<std::int64_t>(format::kFullHeaderSize)) + 1;
    if (perFile > kExpectedAtMost / files) return kExpectedAtMost;
    return perFile * files;
}

// How often the load hears how many entries are still to come: every so many entries.
constexpr std::size_t kPaceEvery = 1024;

// Entries still to come after `done` entries from `doneBytes` bytes, when `leftBytes`
// bytes are left at the same density.
std::size_t entriesAtDensity(std::size_t done, std::int64_t doneBytes, std::int64_t leftBytes) noexcept {
    if (done == 0 || doneBytes <= 0 || leftBytes <= 0) return 0;
    const double entries = static_cast<double>(done) * static_cast<double>(leftBytes) / static_cast<double>(doneBytes);
    return entries >= static_cast<double>(kExpectedAtMost) ? kExpectedAtMost : static_cast<std::size_t>(entries);
}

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
    bool expected = false;  // whether the index has been told what to expect
    std::int64_t bytesWalked = 0;
    for (ListedSegment& segment : listed) {
        lastSegment_ = segment.number;
        const std::size_t filesLeft = listed.size() - static_cast<std::size_t>(totals.files);
        loadSegment(segment, reader, totals, load, listedIn, expected ? 0 : filesLeft, filesLeft, bytesWalked);
        expected = expected || load.added() > 0;
        ++totals.files;
        reporter_->progress(totals.files, totals.frames);
    }
    load.finish();
}

void QStorage::loadSegment(ListedSegment& segment, SegmentReader& reader, WalkTotals& totals,
                           MessageIndex::BulkLoad& load, const DirectoryHandle& listedIn, std::size_t expectFiles,
                           std::size_t filesLeft, std::int64_t& bytesWalked) {
    const std::int32_t number = segment.number;
    std::int64_t indexed = 0;
    const auto indexFrame = [&](const WalkedFrame& frame) {
        if (!frame.live) return;
        if (expectFiles != 0 && indexed == 0) {
            // The scan's first entry: the index reserves room for what this file's size
            // suggests the files left will hold.
            load.expect(expectedEntries(frame.fileSize, expectFiles));
        }
        if (load.added() % kPaceEvery == 0 && frame.fileSize >= frame.offset) {
            // The rest of this file and as many more bytes per file left after it, at the
            // density of entries met so far (only how far ahead the index prepares memory).
            const auto later = static_cast<std::int64_t>(filesLeft - 1);
            const std::int64_t left = frame.fileSize - frame.offset +
                                      (frame.fileSize > 0 && later > INT64_MAX / frame.fileSize ? INT64_MAX / 2
                                                                                                : later * frame.fileSize);
            load.stillToCome(entriesAtDensity(load.added(), bytesWalked + frame.offset, left));
        }
        // The walk visits no frame whose offset does not fit in 32 bits.
        IndexEntry entry = indexEntryFromHeader(frame.indexedHeader, number, static_cast<std::int32_t>(frame.offset));
        // What a peek must find there again to read it.
        (frame.hasBodyLength ? SeenFrame::of(frame.header.length, frame.storedBodyLength)
                             : SeenFrame::cutBeforeBodyLength())
            .storeIn(entry);
        load.add(entry);
        ++indexed;
    };
    const WalkResult walked = walkSegmentFile(segment.path, number, reader, *reporter_, indexFrame, &totals,
                                              segment.listedRegular ? &listedIn : nullptr);
    if (walked.fileSize > 0 && bytesWalked <= INT64_MAX - walked.fileSize) bytesWalked += walked.fileSize;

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
