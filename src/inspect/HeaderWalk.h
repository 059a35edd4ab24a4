// The headers of many indexed messages, read ahead by one sequential walk of each
// segment file (block reads through the scan's SegmentReader, in the order the scan met
// the frames) instead of a positioned read per message in index order, for commands
// that show many messages (list, export). Each frame is judged by the frame reader's
// rules for headers (FrameReader::viewHeaders); files are opened read-only, once per
// run of frames of one segment, and never written.
//
// What it keeps of a selected message is what a row shows: whether the frame header
// and the message header could be read, the frame's length, the header's body length
// and the label (16 bytes per selected message, one bit per message of the index, and
// the labels' bytes: each distinct label once, up to kMaxSharedLabels of them, later
// ones each time they come).
//
// A walk of many messages in two or more segments is cut at a segment's start into two
// parts of about the same size, the second walked by a thread of its own while the
// calling thread walks the first: each keeps its labels apart (a label met in both
// parts is kept once in each). Not thread-safe otherwise; the storage must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspect/HeaderReader.h"
#include "inspect/RowHeaders.h"
#include "storage/QStorage.h"
#include "support/PageBuffer.h"

namespace tavorne {

class HeaderWalk {
public:
    // What the frame reader would find for one message.
    using Headers = RowHeaders;

    explicit HeaderWalk(const QStorage& storage);

    // Distinct labels kept once each; the walk keeps later ones with every message.
    static constexpr std::size_t kMaxSharedLabels = 16384;

    // Marks the message at `position` (0 <= position < count) to be read; before read().
    void select(std::int32_t position);
    // Reads every selected message. Once. Throws std::bad_alloc when memory runs out.
    void read();
    // The headers of a selected message, after read().
    Headers at(std::int32_t position) const;
    // The same for the selected message with arrival number `arrival`, whose entry names
    // `segment`, for a caller that has looked both up already. Cheapest when messages of
    // one segment come one after another. A labelKey names one label: equal labels of
    // one part of a walk carry the same one, which no other label carries.
    Headers atArrival(std::uint32_t arrival, std::int32_t segment) const;
    // The same as HeaderReader::read gives it, for the fields list and export use: the
    // frame's length, and a message header that holds the body length and the label
    // (its other bytes as a fresh header's).
    MessageHeaders messageHeadersAt(std::int32_t position) const;
    // The same written over `out`, for a caller that keeps one from message to message:
    // only the fields above (and the label field's bytes after the label, zeroed) change.
    // `out`'s other bytes stay as they were, a fresh header's when `out` started fresh.
    void messageHeadersAt(std::int32_t position, MessageHeaders& out) const;
    // A hint that atArrival(arrival, ...) comes soon (a selected message, after read()):
    // asks the processor to start loading its record.
    void prefetchArrival(std::uint32_t arrival) const noexcept;
    // A hint that the label of a selected message comes soon, once its record is loaded
    // (some places after prefetchArrival of it).
    void prefetchLabel(std::uint32_t arrival) const noexcept;

private:
    struct Record {
        std::int32_t frameLength = 0;
        std::int32_t bodyLength = 0;
        // Into labels_: the low 32 bits (with kShared: the shared label's number),
        std::uint32_t labelAt = 0;
        std::uint16_t labelSize = 0;
        std::uint8_t flags = 0;
        std::uint8_t labelAtHigh = 0;  // and the next 8

        std::size_t labelOffset() const noexcept {
            return static_cast<std::size_t>(std::uint64_t{labelAtHigh} << 32 | labelAt);
        }
    };
    static_assert(sizeof(Record) == 16);
    static constexpr std::uint8_t kHasFrameHeader = 1;
    static constexpr std::uint8_t kReadable = 2;
    static constexpr std::uint8_t kShared = 4;       // the label is a shared one
    static constexpr std::uint8_t kSecondPart = 8;   // kept by the walk's second part

    // Selected messages from which a walk is cut in two parts: fewer are walked by the
    // calling thread alone, since a thread costs more than it saves there.
    static constexpr std::size_t kTwoPartsFrom = 65536;

    struct SharedLabel {
        std::size_t hash = 0;
        std::size_t at = 0;  // into labels_
        std::uint16_t size = 0;
    };

    // The labels kept by one part of the walk.
    struct Labels {
        PageBuffer bytes;  // in a page mapping of its own
        std::vector<SharedLabel> shared;
        std::vector<std::int32_t> slots;  // open addressing over shared, by hash
    };

    // Place of `arrival` among the selected ones (it must be selected).
    std::size_t rankOf(std::uint32_t arrival) const noexcept;
    const Record* records() const noexcept { return records_.data(); }
    std::int64_t fileSizeOf(std::int32_t segment) const noexcept;
    // The arrival at which the second part of the walk starts (the first of a segment,
    // near the middle of the selected ones), or count when it is walked in one part.
    std::uint32_t secondPartStart(std::size_t total) const noexcept;
    // Walks the selected messages with arrivals in [from, to) into records_ (from their
    // rank on), keeping their labels in part `part` and the sizes of the files opened in
    // `sizes`. Throws std::bad_alloc.
    void walkPart(std::uint32_t from, std::uint32_t to, int part,
                  std::vector<std::pair<std::int32_t, std::int64_t>>& sizes);
    // Keeps the label `bytes` in `r`: as a shared label of its part when it is one or can
    // become one, else its own bytes. Throws std::bad_alloc.
    void keepLabel(Labels& labels, Record& r, const unsigned char* bytes, std::size_t size);
    const Labels& labelsOf(const Record& r) const noexcept { return labels_[(r.flags & kSecondPart) != 0 ? 1 : 0]; }
    std::string_view labelOf(const Record& r) const noexcept;

    const QStorage& storage_;
    std::uint64_t serial_;                   // tells this walk's labelKeys from other walks'
    std::vector<std::uint64_t> selected_;    // one bit per arrival
    std::vector<std::uint32_t> rankBefore_;  // selected arrivals before each word of selected_
    bool everyOne_ = false;                  // every message is selected: the rank is the arrival
    // The selected, in arrival order (the rows look them up out of order; small pages
    // cost less to set up than huge ones), and the labels of each part.
    std::vector<Record> records_;
    Labels labels_[2];
    std::vector<std::pair<std::int32_t, std::int64_t>> fileSizes_;  // (segment, size) as opened, ascending
    // The segment looked up last and its size, since rows of one segment come in runs.
    mutable std::int32_t lastSegment_ = 0;
    mutable std::int64_t lastSize_ = -1;
    mutable bool lastKnown_ = false;
};

}  // namespace tavorne
