// The headers of many indexed messages, read ahead by one sequential walk of each
// segment file (block reads through the scan's SegmentReader, in the order the scan met
// the frames) instead of a positioned read per message in index order, for commands
// that show many messages (list, stats). Each frame is judged by the frame reader's
// rules for headers (FrameReader::headersFrom); files are opened read-only, once per
// run of frames of one segment, and never written.
//
// What it keeps of a selected message is what a row shows: whether the frame header
// and the message header could be read, the frame's length, the header's body length
// and the label's own bytes (16 bytes per selected message plus the labels, and one
// bit per message of the index). Not thread-safe; the storage must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HeaderReader.h"
#include "storage/QStorage.h"

namespace tavorne::cli {

class HeaderWalk {
public:
    // What the frame reader would find for one message.
    struct Headers {
        bool hasFrameHeader = false;  // the 9 bytes of the frame header were read
        bool readable = false;        // the 569 header bytes were read and the length holds a header
        std::int32_t frameLength = 0; // when hasFrameHeader
        std::int32_t bodyLength = 0;  // the header's bodyLength, when readable
        std::string_view label;       // up to its first NUL, when readable; valid while the walk lives
        std::int64_t fileSize = -1;   // of the segment file when the walk opened it (-1: unknown)
    };

    explicit HeaderWalk(const QStorage& storage);

    // Marks the message at `position` (0 <= position < count) to be read; before read().
    void select(std::int32_t position);
    // Reads every selected message. Once.
    void read();
    // The headers of a selected message, after read().
    Headers at(std::int32_t position) const;
    // The same as HeaderReader::read gives it, for the fields list and export use: the
    // frame's length, and a message header that holds the body length and the label
    // (its other bytes as a fresh header's).
    MessageHeaders messageHeadersAt(std::int32_t position) const;
    // The same written over `out`, for a caller that keeps one from message to message:
    // only the fields above (and the label field's bytes after the label, zeroed) change.
    // `out`'s other bytes stay as they were, a fresh header's when `out` started fresh.
    void messageHeadersAt(std::int32_t position, MessageHeaders& out) const;
    // A hint that at(position) comes soon (a selected position, after read()): asks the
    // processor to start loading its record.
    void prefetch(std::int32_t position) const noexcept;
    // A hint that the label of a selected position comes soon, once its record is
    // loaded (some places after prefetch of it).
    void prefetchLabel(std::int32_t position) const noexcept;

private:
    struct Record {
        std::int32_t frameLength = 0;
        std::int32_t bodyLength = 0;
        std::uint32_t labelAt = 0;  // into labels_
        std::uint16_t labelSize = 0;
        std::uint8_t flags = 0;
    };
    static constexpr std::uint8_t kHasFrameHeader = 1;
    static constexpr std::uint8_t kReadable = 2;

    // Place of `arrival` among the selected ones (it must be selected).
    std::size_t rankOf(std::uint32_t arrival) const noexcept;

    const QStorage& storage_;
    std::vector<std::uint64_t> selected_;  // one bit per arrival
    std::vector<std::uint32_t> rankBefore_;  // selected arrivals before each word of selected_
    bool everyOne_ = false;                  // every message is selected: the rank is the arrival
    std::vector<Record> records_;          // the selected, in arrival order
    std::string labels_;
    std::vector<std::pair<std::int32_t, std::int64_t>> fileSizes_;  // (segment, size) as opened
};

}  // namespace tavorne::cli
