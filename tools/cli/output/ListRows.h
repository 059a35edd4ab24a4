// The rows of `tavorne list` (and of `list --follow`): one line, or one JSON "message"
// record, per message, from its index entry and its headers as HeaderReader or
// HeaderWalk read them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "BlockWriter.h"
#include "Console.h"
#include "GuidText.h"
#include "inspect/HeaderReader.h"
#include "JsonRecord.h"
#include "inspect/RowHeaders.h"
#include "TimeText.h"
#include "index/IndexEntry.h"
#include "storage/QStorage.h"

namespace tavorne::cli {

// The name of the damage kind of a message that cannot be read back as hosts read it
// (storage/FrameVerdict.h; "unreadable-frame" when not even its headers can be read),
// or empty.
std::string_view messageProblem(const IndexEntry& entry, const RowHeaders& headers);
inline std::string_view messageProblem(const IndexEntry& entry, const MessageHeaders& headers) {
    return messageProblem(entry, rowHeadersOf(headers));
}

// Rows are gathered in one large buffer and handed to the console's stream a block at a
// time (to a regular file by a BlockWriter, while the next block fills): call flush()
// before anything else is written to that stream or to the diagnostics (so that both
// keep their order; it waits for the block being written), and at the end (the
// destructor does it too, without reporting a failure).
class RowPrinter {
public:
    // `storage` names the segment files and must outlive the printer.
    RowPrinter(Console& console, const QStorage& storage, bool json, TimeStyle times);
    ~RowPrinter();
    RowPrinter(const RowPrinter&) = delete;
    RowPrinter& operator=(const RowPrinter&) = delete;

    // Body lengths in the text rows as KiB/MiB/GiB (--human); JSON keeps the numbers.
    void setHumanSizes(bool human) noexcept { humanSizes_ = human; }

    void header();
    // Adds the row of `position`; returns messageProblem of it. A message that cannot be
    // read back is marked so, with its length and label as the library renders them
    // when its headers can be read.
    std::string_view row(std::int32_t position, const IndexEntry& entry, const RowHeaders& headers);
    // Prints a row for a message that is not in the storage's index (list --follow):
    // its position is shown as "+N", N counted from the first followed message. Written
    // to the stream at once.
    std::string_view followedRow(std::int64_t number, const IndexEntry& entry, const MessageHeaders& headers,
                                 const std::string& fileName);
    // Hands the rows gathered so far to the console's stream.
    void flush();

    // The JSON "message" record of `position` (as a row prints it), for callers that add
    // fields of their own before writing it.
    JsonRecord record(std::int32_t position, const IndexEntry& entry, const RowHeaders& headers);
    JsonRecord record(std::int32_t position, const IndexEntry& entry, const MessageHeaders& headers) {
        return record(position, entry, rowHeadersOf(headers));
    }

    HeaderReader& reader() noexcept { return reader_; }
    // Whether full blocks go to a BlockWriter: the stream is a regular file, and a block
    // has filled.
    bool writesBehind() const noexcept { return writer_ != nullptr; }

private:
    class LabelCache;

    JsonRecord jsonOf(std::optional<std::int64_t> jsonPosition, std::optional<std::int64_t> followed,
                      const IndexEntry& entry, const RowHeaders& headers, std::string_view fileName,
                      std::string_view problem, bool cachedLabel, std::string buffer = {}, std::size_t keep = 0);
    std::string_view add(std::string_view position, std::optional<std::int64_t> jsonPosition,
                         std::optional<std::int64_t> followed, const IndexEntry& entry, const RowHeaders& headers,
                         std::string_view fileName);
    // The JSON row of a message listed at `position` that reads back, written straight
    // into the gathered rows; false (nothing written) when its label is not cached.
    bool addJson(std::int64_t position, const IndexEntry& entry, const RowHeaders& headers, std::string_view fileName);
    void addText(std::string_view position, const IndexEntry& entry, const RowHeaders& headers,
                 std::string_view fileName, std::string_view problem);
    // Room for `bytes` more at the end of the gathered rows (flushing them first when
    // the buffer is full); returns where they go. commit() says how many were written.
    char* room(std::size_t bytes);
    // Hands the gathered rows on without waiting for them to be written when the stream
    // is a regular file (flush() otherwise).
    void handOff();
    void commit(char* end) noexcept { used_ = static_cast<std::size_t>(end - pending_.data()); }
    const std::string& fileNameFor(std::int32_t segment);

    Console& console_;
    const QStorage& storage_;
    std::map<std::int32_t, std::string> fileNames_;
    // The segment named last and its file name, since rows of one segment come in runs.
    std::int32_t lastSegment_ = 0;
    const std::string* lastFileName_ = nullptr;
    HeaderReader reader_;
    TimeFormatter times_;
    bool json_;
    bool humanSizes_ = false;
    std::string pending_;  // the gathered rows: [0, used_)
    std::size_t used_ = 0;
    // For a stream that is a regular file (told at the first full block): the block
    // being written, and its writer.
    std::string writing_;
    std::unique_ptr<BlockWriter> writer_;
    bool streamKnown_ = false;
    std::string label_;  // the label column of a text row whose label is not cached
    std::string_view fileJsonOf_;  // the file name whose JSON string fileJson_ holds
    std::string fileJson_;
    // The label columns of the rows added so far, under the labels' bytes.
    std::unique_ptr<LabelCache> labels_;
};

}  // namespace tavorne::cli
