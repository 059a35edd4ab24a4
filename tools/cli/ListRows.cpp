/*
 * Turns an index entry and its already read headers into one output row, as aligned text or as a
 * JSON record. The public row calls differ only in how the position is shown and where the file
 * name comes from; both end in print(), which decides the message's problem once, writes the row
 * and returns the problem to the caller. Text and JSON rows are built in the same kept buffer,
 * line_, and numbers pass through the shared number_, so one printer cannot build two rows at
 * once.
 */
#include "ListRows.h"

#include <charconv>
#include <cinttypes>
#include <utility>

#include "ByteText.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "ReadBack.h"
#include "api/PeekRendering.h"

namespace tavorne::cli {

std::string_view messageProblem(const IndexEntry& entry, const MessageHeaders& headers) {
    if (!headers.readable) {
        // The length is compared as unsigned, so a negative one counts as huge and gives
        // "unreadable-frame", not "frame-too-short". The short case needs a frame header that was
        // read, since otherwise the length means nothing.
        return headers.hasFrameHeader && static_cast<std::uint32_t>(headers.frame.length) < format::kMessageHeaderSize
                   ? "frame-too-short"
                   : "unreadable-frame";
    }
    // Readable headers do not settle it: the two lengths, the offset and the file size still
    // decide whether the whole message can be read back.
    return readBackProblem(headers.frame.length, headers.header.bodyLength(), entry.offset, headers.fileSize);
}

RowPrinter::RowPrinter(Console& console, const QStorage& storage, bool json, TimeStyle times)
    : console_(console), storage_(storage), reader_(storage), times_(times), json_(json) {}

void RowPrinter::header() {
    if (json_) return;
    // The time column takes its width from the time style, as the rows do, so the titles stay
    // above their columns.
    std::fprintf(console_.out, "%-7s %4s  %-36s  %-36s  %-*s  %10s  %-24s  %-10s  %s\n", "POS", "PRI", "FIRST-ID",
                 "SECOND-ID", times_.width(), "TIME", "LENGTH", "LABEL", "SEGMENT", "OFFSET");
}

std::string_view RowPrinter::row(std::int32_t position, const IndexEntry& e, const MessageHeaders& h) {
    return print(std::to_string(position), position, std::nullopt, e, h, fileNameFor(e.segment));
}

std::string_view RowPrinter::followedRow(std::int64_t number, const IndexEntry& e, const MessageHeaders& h,
                                         const std::string& fileName) {
    // The text row shows the number as "+3"; the JSON record has a null position and carries 3 in
    // "followed". The file name comes from the caller, so the cache is not consulted.
    return print("+" + std::to_string(number), std::nullopt, number, e, h, fileName);
}

JsonRecord RowPrinter::record(std::int32_t position, const IndexEntry& e, const MessageHeaders& h) {
    // No buffer is passed, so the record owns fresh text and later rows cannot disturb it while
    // the caller adds fields.
    return jsonOf(position, std::nullopt, e, h, fileNameFor(e.segment), messageProblem(e, h));
}

JsonRecord RowPrinter::jsonOf(std::optional<std::int64_t> jsonPosition, std::optional<std::int64_t> followed,
                              const IndexEntry& e, const MessageHeaders& h, const std::string& file,
                              std::string_view problem, std::string buffer) {
    JsonRecord r("message", std::move(buffer));
    r.add("position", jsonPosition).add("priority", std::int64_t{e.priority});
    char first[kGuidTextSize];
    char second[kGuidTextSize];
    formatGuid(e.firstGuid.data(), first);
    formatGuid(e.secondGuid.data(), second);
    // The views take their size from the arrays, so the id texts need no closing NUL.
    r.addPlain("first_id", std::string_view(first, sizeof first)).addPlain("second_id", std::string_view(second, sizeof second));
    r.addPlain("time", times_.format(e.timestamp)).add("timestamp", std::int64_t{e.timestamp});
    if (h.readable) {
        r.add("body_length", std::int64_t{static_cast<std::uint32_t>(reportedBodyLength(h.header))});
        r.addLabel(h.header.labelView());
    } else {
        r.addNull("body_length").addLabel(std::nullopt);
    }
    r.add("segment", std::int64_t{e.segment}).add("file", file).add("offset", std::int64_t{e.offset});
    // This follows the problem, not h.readable: a message whose headers were read but whose body
    // cannot be has a length and a label here and still says false.
    r.addBool("readable", problem.empty());
    if (problem.empty()) {
        r.addNull("problem");
    } else {
        r.add("problem", problem);
    }
    if (followed) r.add("followed", *followed);
    return r;
}

std::string_view RowPrinter::print(const std::string& position, std::optional<std::int64_t> jsonPosition,
                                   std::optional<std::int64_t> followed, const IndexEntry& e, const MessageHeaders& h, const std::string& file) {
    const std::string_view problem = messageProblem(e, h);
    if (json_) {
        // Built in the row buffer, handed back for the next row.
        JsonRecord record = jsonOf(jsonPosition, followed, e, h, file, problem, std::move(line_));
        record.writeTo(console_.out);
        // Comes after the write, since release() empties the record; line_, moved from above, gets
        // its room back for the next row.
        line_ = std::move(record).release();
        return problem;
    }
    // The bytes of "%-7s %4d  %s  %.*s  %-*s  %10s  %-24s  %-10s  %d%s\n", built in one
    // buffer kept from row to row and written at once.
    const std::string& time = times_.format(e.timestamp);
    char guid[kGuidTextSize];
    std::string& out = line_;
    out.clear();
    padRight(out, position, 7);
    out += ' ';
    // numberText's view points into number_, so each number is copied into the row before the next
    // one is formatted.
    padLeft(out, numberText(e.priority), 4);
    out += "  ";
    formatGuid(e.firstGuid.data(), guid);
    out.append(guid, sizeof guid);
    out += "  ";
    formatGuid(e.secondGuid.data(), guid);
    out.append(guid, sizeof guid);
    out += "  ";
    padRight(out, time.empty() ? std::string_view("-") : std::string_view(time), static_cast<std::size_t>(times_.width()));
    out += "  ";
    if (h.readable) {
        padLeft(out, numberText(static_cast<std::uint32_t>(reportedBodyLength(h.header))), 10);
        out += "  ";
        const std::size_t labelAt = out.size();
        appendQuotedText(out, h.header.labelView());
        // The label is quoted straight into the row and padded by the bytes it took: 10 bytes get
        // 14 spaces, and 24 or more get none and are not cut.
        if (out.size() - labelAt < 24) out.append(24 - (out.size() - labelAt), ' ');
    } else {
        padLeft(out, "-", 10);
        out += "  ";
        padRight(out, "(unreadable)", 24);
    }
    out += "  ";
    padRight(out, file, 10);
    out += "  ";
    out += numberText(e.offset);
    // Added after the last column, so a damaged row keeps its alignment and can still show the
    // length and label.
    if (!problem.empty()) {
        out += "  unreadable: ";
        out += problem;
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), console_.out);
    return problem;
}

// Text wider than the column is written whole and pushes the rest of the row to the right; this
// holds for padRight too.
void RowPrinter::padLeft(std::string& out, std::string_view text, std::size_t width) {
    if (text.size() < width) out.append(width - text.size(), ' ');
    out += text;
}

void RowPrinter::padRight(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

template <class Int>
std::string_view RowPrinter::numberText(Int value) {
    const auto end = std::to_chars(number_, number_ + sizeof number_, value).ptr;
    return std::string_view(number_, static_cast<std::size_t>(end - number_));
}

// Asks the storage for a segment's path once and keeps the file name; references handed out stay
// good as the map grows.
const std::string& RowPrinter::fileNameFor(std::int32_t segment) {
    auto it = fileNames_.find(segment);
    if (it == fileNames_.end()) it = fileNames_.emplace(segment, fileNameOf(storage_.segmentPath(segment))).first;
    return it->second;
}

}  // namespace tavorne::cli
