// The rows of `tavorne list` (and of `list --follow`): one line, or one JSON "message"
// record, per message, from its index entry and its headers as HeaderReader reads them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Console.h"
#include "GuidText.h"
#include "HeaderReader.h"
#include "JsonRecord.h"
#include "TimeText.h"
#include "index/IndexEntry.h"
#include "storage/QStorage.h"

namespace tavorne::cli {

// The kind of finding for a message that cannot be read back as hosts read it (see
// ReadBack.h; "unreadable-frame" when not even its headers can be read), or empty.
std::string_view messageProblem(const IndexEntry& entry, const MessageHeaders& headers);

class RowPrinter {
public:
    // `storage` names the segment files and must outlive the printer.
    RowPrinter(Console& console, const QStorage& storage, bool json, TimeStyle times);

    void header();
    // Prints the row of `position`; returns messageProblem of it. A message that cannot
    // be read back is marked so, with its length and label as the library renders them
    // when its headers can be read.
    std::string_view row(std::int32_t position, const IndexEntry& entry, const MessageHeaders& headers);
    // Prints a row for a message that is not in the storage's index (list --follow):
    // its position is shown as "+N", N counted from the first followed message.
    std::string_view followedRow(std::int64_t number, const IndexEntry& entry, const MessageHeaders& headers,
                                 const std::string& fileName);

    // The JSON "message" record of `position` (as a row prints it), for callers that add
    // fields of their own before writing it.
    JsonRecord record(std::int32_t position, const IndexEntry& entry, const MessageHeaders& headers);

    HeaderReader& reader() noexcept { return reader_; }

private:
    JsonRecord jsonOf(std::optional<std::int64_t> jsonPosition, std::optional<std::int64_t> followed,
                      const IndexEntry& entry, const MessageHeaders& headers, const std::string& fileName,
                      std::string_view problem, std::string buffer = {});
    std::string_view print(const std::string& position, std::optional<std::int64_t> jsonPosition,
                           std::optional<std::int64_t> followed, const IndexEntry& entry, const MessageHeaders& headers, const std::string& fileName);
    const std::string& fileNameFor(std::int32_t segment);
    static void padLeft(std::string& out, std::string_view text, std::size_t width);
    static void padRight(std::string& out, std::string_view text, std::size_t width);
    // The decimal text of `value`, valid until the next call.
    template <class Int>
    std::string_view numberText(Int value);

    Console& console_;
    const QStorage& storage_;
    std::map<std::int32_t, std::string> fileNames_;
    HeaderReader reader_;
    TimeFormatter times_;
    bool json_;
    std::string line_;  // the row being built, its room kept from row to row
    char number_[24];
};

}  // namespace tavorne::cli
