// Which messages of a queue a command goes through, and in which order: the paging
// options (--from, --limit, --tail, --reverse) and the filters (--priority, --id,
// --since, --until, --label, --body-contains), which combine (a message is kept when
// every filter given keeps it). Used by list and export. Positions stay the library's
// n: filters leave gaps, they never renumber.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "GuidText.h"
#include "inspect/HeaderReader.h"
#include "inspect/RowHeaders.h"
#include "index/MessageIndex.h"

namespace tavorne::cli {

struct MessageFilter {
    std::optional<std::int32_t> priority;
    std::optional<GuidBytes> id;           // first or second id
    std::optional<std::int64_t> since;     // timestamp >= since
    std::optional<std::int64_t> until;     // timestamp <= until
    std::optional<std::string> label;      // shell-style pattern on the label's bytes
    std::optional<std::string> bodyContains;

    // What the index tells (priority, ids, time).
    bool keepsEntry(const IndexEntry& entry) const;
    // What the frame tells (label, body); `headers` from reader.read(entry).
    bool keepsFrame(const IndexEntry& entry, const MessageHeaders& headers, HeaderReader& reader) const;
};

struct MessageSelection {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> tail;  // the last K of what would be shown
    bool reverse = false;
    MessageFilter filter;
};

// The options above, for a command's table.
const std::vector<OptionSpec>& selectionOptions();

// The selection the command line asks for; UsageError for a bad value. Times given to
// --since and --until are read as parseTimeText reads them (local, or UTC with --utc).
MessageSelection parseSelection(const Arguments& args);

using SelectedVisitor = std::function<void(std::int32_t position, const IndexEntry& entry, const RowHeaders& headers)>;

// How forEachSelected reads the headers when the index alone selects the messages: the
// first `oneByOne` of them with a read each, so that their rows can be shown as soon as
// the queue is open (a reader such as `head` has its lines before the files are
// walked), then the others with one walk of each segment file (HeaderWalk).
// `beforeWalk`, when set, runs between the two (a command hands its rows on there).
// The walked rows are taken `windowRows` at a time, one walk of the files for each such
// window, so that what is kept for them stays bounded (16 bytes a row and the labels'
// bytes; 64 MiB of records at most by default, so queues of up to about 4 million
// messages are walked once).
struct ReadPacing {
    static constexpr std::int64_t kOneByOne = 4096;
    static constexpr std::int64_t kWindowRows = std::int64_t{1} << 22;
    std::int64_t oneByOne = kOneByOne;
    std::function<void()> beforeWalk;
    std::int64_t windowRows = kWindowRows;
};

// Calls `visit` for each selected message of `index` in the order shown, with its
// headers as `reader` reads them (or as a walk of the files reads them, which is the
// same).
void forEachSelected(const MessageSelection& selection, const MessageIndex& index, HeaderReader& reader,
                     const SelectedVisitor& visit, const ReadPacing& pacing = {});

}  // namespace tavorne::cli
