#include "ListRows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "ByteText.h"
#include "DisplayWidth.h"
#include "HumanSize.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "inspect/ReadBack.h"
#include "api/PeekRendering.h"

namespace tavorne::cli {

namespace {

// Rows are handed to the stream in blocks of about this size.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Room enough for most JSON rows (one that needs more makes the buffer grow).
constexpr std::size_t kJsonRoom = 4096;

char* put(char* p, std::string_view text) noexcept { return std::copy(text.begin(), text.end(), p); }

// Spaces are written in whole runs of kSpaceRun, the last one reaching past the `n`
// wanted: a row's room holds kSpaceRun bytes more than the row, and what follows the
// spaces writes over the rest.
constexpr std::size_t kSpaceRun = 32;

char* spaces(char* p, std::size_t n) noexcept {
    static constexpr char kSpaces[kSpaceRun + 1] = "                                ";
    for (std::size_t done = 0; done < n; done += kSpaceRun) std::memcpy(p + done, kSpaces, kSpaceRun);
    return p + n;
}

char* padLeft(char* p, std::string_view text, std::size_t width) noexcept {
    if (text.size() < width) p = spaces(p, width - text.size());
    return put(p, text);
}

char* padRight(char* p, std::string_view text, std::size_t width) noexcept {
    p = put(p, text);
    return text.size() < width ? spaces(p, width - text.size()) : p;
}

// Whether every byte of `text` is ASCII: its display width is then its size.
bool isAscii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The label column's width; a longer label is cut to it with an ellipsis.
constexpr std::size_t kLabelColumns = 24;

// The decimal digits of `value` at the end of `digits`.
template <class Int>
std::string_view decimal(Int value, char (&digits)[24]) noexcept {
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string_view(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

std::string_view messageProblem(const IndexEntry& entry, const RowHeaders& headers) {
    if (!headers.readable) {
        return headers.hasFrameHeader && static_cast<std::uint32_t>(headers.frameLength) < format::kMessageHeaderSize
                   ? "frame-too-short"
                   : "unreadable-frame";
    }
    return readBackProblem(headers.frameLength, headers.bodyLength, entry.offset, headers.fileSize);
}

RowPrinter::RowPrinter(Console& console, const QStorage& storage, bool json, TimeStyle times)
    : console_(console), storage_(storage), reader_(storage), times_(times), json_(json) {}

RowPrinter::~RowPrinter() {
    if (used_ > 0) std::fwrite(pending_.data(), 1, used_, console_.out);
}

void RowPrinter::flush() {
    if (used_ == 0) return;
    std::fwrite(pending_.data(), 1, used_, console_.out);
    used_ = 0;
}

char* RowPrinter::room(std::size_t bytes) {
    if (pending_.size() - used_ < bytes) {
        flush();
        if (pending_.size() < bytes || pending_.empty()) pending_.resize(std::max(kBlockSize, bytes));
    }
    return pending_.data() + used_;
}

void RowPrinter::header() {
    if (json_) return;
    flush();
    std::fprintf(console_.out, "%-7s %4s  %-36s  %-36s  %-*s  %10s  %-24s  %-10s  %s\n", "POS", "PRI", "FIRST-ID",
                 "SECOND-ID", times_.width(), "TIME", "LENGTH", "LABEL", "SEGMENT", "OFFSET");
}

std::string_view RowPrinter::row(std::int32_t position, const IndexEntry& e, const RowHeaders& h) {
    char digits[24];
    return add(decimal(position, digits), position, std::nullopt, e, h, fileNameFor(e.segment));
}

std::string_view RowPrinter::followedRow(std::int64_t number, const IndexEntry& e, const MessageHeaders& h,
                                         const std::string& fileName) {
    const std::string position = "+" + std::to_string(number);
    const std::string_view problem = add(position, std::nullopt, number, e, rowHeadersOf(h), fileName);
    flush();
    return problem;
}

JsonRecord RowPrinter::record(std::int32_t position, const IndexEntry& e, const RowHeaders& h) {
    return jsonOf(position, std::nullopt, e, h, fileNameFor(e.segment), messageProblem(e, h));
}

JsonRecord RowPrinter::jsonOf(std::optional<std::int64_t> jsonPosition, std::optional<std::int64_t> followed,
                              const IndexEntry& e, const RowHeaders& h, std::string_view file,
                              std::string_view problem, std::string buffer, std::size_t keep) {
    JsonRecord r("message", std::move(buffer), keep);
    r.add("position", jsonPosition).add("priority", std::int64_t{e.priority});
    char first[kGuidTextSize];
    char second[kGuidTextSize];
    formatGuid(e.firstGuid.data(), first);
    formatGuid(e.secondGuid.data(), second);
    r.addPlain("first_id", std::string_view(first, sizeof first)).addPlain("second_id", std::string_view(second, sizeof second));
    r.addPlain("time", times_.format(e.timestamp)).add("timestamp", std::int64_t{e.timestamp});
    if (h.readable) {
        r.add("body_length", std::int64_t{static_cast<std::uint32_t>(reportedBodyLength(h.bodyLength))});
        r.addLabel(h.label);
    } else {
        r.addNull("body_length").addLabel(std::nullopt);
    }
    r.add("segment", std::int64_t{e.segment}).add("file", file).add("offset", std::int64_t{e.offset});
    r.addBool("readable", problem.empty());
    if (problem.empty()) {
        r.addNull("problem");
    } else {
        r.add("problem", problem);
    }
    if (followed) r.add("followed", *followed);
    return r;
}

std::string_view RowPrinter::add(std::string_view position, std::optional<std::int64_t> jsonPosition,
                                 std::optional<std::int64_t> followed, const IndexEntry& e, const RowHeaders& h,
                                 std::string_view file) {
    const std::string_view problem = messageProblem(e, h);
    if (json_) {
        // Built in place after the rows gathered before it.
        if (pending_.size() - used_ < kJsonRoom) room(kJsonRoom);
        const std::size_t start = used_;
        JsonRecord record = jsonOf(jsonPosition, followed, e, h, file, problem, std::move(pending_), start);
        const std::size_t length = record.text().size();
        pending_ = std::move(record).release();
        used_ = start + length;
        commit(put(room(2), "}\n"));
        return problem;
    }
    addText(position, e, h, file, problem);
    return problem;
}

void RowPrinter::addText(std::string_view position, const IndexEntry& e, const RowHeaders& h, std::string_view file,
                         std::string_view problem) {
    // The bytes of "%-7s %4d  %s  %.*s  %-*s  %10s  %-24s  %-10s  %d%s\n".
    const std::string& time = times_.format(e.timestamp);
    label_.clear();
    std::size_t labelWidth = 0;  // in columns
    if (h.readable) {
        appendQuotedText(label_, h.label);
        labelWidth = isAscii(label_) ? label_.size() : displayWidth(label_);
        if (labelWidth > kLabelColumns) {
            label_ = fitToWidth(label_, kLabelColumns);
            labelWidth = displayWidth(label_);
        }
    }
    const auto timeWidth = static_cast<std::size_t>(times_.width());
    // Every piece at its widest: the fixed ones (position and priority, two ids, a
    // length, an offset, the gaps, "  unreadable: ") in 192, the others as they are,
    // and a run of spaces reaching past the end.
    const std::size_t most = 192 + kSpaceRun + position.size() + std::max(time.size(), timeWidth) + label_.size() +
                             kLabelColumns + std::max<std::size_t>(file.size(), 10) + problem.size();
    char* p = room(most);
    char digits[24];
    p = padRight(p, position, 7);
    *p++ = ' ';
    p = padLeft(p, decimal(e.priority, digits), 4);
    p = put(p, "  ");
    formatGuid(e.firstGuid.data(), p);
    p = put(p + kGuidTextSize, "  ");
    formatGuid(e.secondGuid.data(), p);
    p = put(p + kGuidTextSize, "  ");
    p = padRight(p, time.empty() ? std::string_view("-") : std::string_view(time), timeWidth);
    p = put(p, "  ");
    if (h.readable) {
        const auto length = static_cast<std::uint32_t>(reportedBodyLength(h.bodyLength));
        if (humanSizes_) {
            p = padLeft(p, humanBytes(length), 10);
        } else {
            p = padLeft(p, decimal(length, digits), 10);
        }
        p = put(p, "  ");
        p = put(p, label_);
        if (labelWidth < kLabelColumns) p = spaces(p, kLabelColumns - labelWidth);
    } else {
        p = padLeft(p, "-", 10);
        p = put(p, "  ");
        p = padRight(p, "(unreadable)", 24);
    }
    p = put(p, "  ");
    p = padRight(p, file, 10);
    p = put(p, "  ");
    p = put(p, decimal(e.offset, digits));
    if (!problem.empty()) {
        p = put(p, "  unreadable: ");
        p = put(p, problem);
    }
    *p++ = '\n';
    commit(p);
}

const std::string& RowPrinter::fileNameFor(std::int32_t segment) {
    if (lastFileName_ != nullptr && segment == lastSegment_) return *lastFileName_;
    auto it = fileNames_.find(segment);
    if (it == fileNames_.end()) it = fileNames_.emplace(segment, fileNameOf(storage_.segmentPath(segment))).first;
    lastSegment_ = segment;
    lastFileName_ = &it->second;
    return it->second;
}

}  // namespace tavorne::cli
