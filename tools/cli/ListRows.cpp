#include "ListRows.h"

#include <cinttypes>

#include "ByteText.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "ReadBack.h"
#include "api/PeekRendering.h"

namespace tavorne::cli {

std::string_view messageProblem(const IndexEntry& entry, const MessageHeaders& headers) {
    if (!headers.readable) {
        return headers.hasFrameHeader && static_cast<std::uint32_t>(headers.frame.length) < format::kMessageHeaderSize
                   ? "frame-too-short"
                   : "unreadable-frame";
    }
    return readBackProblem(headers.frame.length, headers.header.bodyLength(), entry.offset, headers.fileSize);
}

RowPrinter::RowPrinter(Console& console, const QStorage& storage, bool json, TimeStyle times)
    : console_(console), storage_(storage), reader_(storage), times_(times), json_(json) {}

void RowPrinter::header() {
    if (json_) return;
    std::fprintf(console_.out, "%-7s %4s  %-36s  %-36s  %-*s  %10s  %-24s  %-10s  %s\n", "POS", "PRI", "FIRST-ID",
                 "SECOND-ID", times_.width(), "TIME", "LENGTH", "LABEL", "SEGMENT", "OFFSET");
}

std::string_view RowPrinter::row(std::int32_t position, const IndexEntry& e, const MessageHeaders& h) {
    return print(std::to_string(position), position, std::nullopt, e, h, fileNameFor(e.segment));
}

std::string_view RowPrinter::followedRow(std::int64_t number, const IndexEntry& e, const MessageHeaders& h,
                                         const std::string& fileName) {
    return print("+" + std::to_string(number), std::nullopt, number, e, h, fileName);
}

JsonRecord RowPrinter::record(std::int32_t position, const IndexEntry& e, const MessageHeaders& h) {
    return jsonOf(position, std::nullopt, e, h, fileNameFor(e.segment), messageProblem(e, h));
}

JsonRecord RowPrinter::jsonOf(std::optional<std::int64_t> jsonPosition, std::optional<std::int64_t> followed,
                              const IndexEntry& e, const MessageHeaders& h, const std::string& file,
                              std::string_view problem) {
    JsonRecord r("message");
    r.add("position", jsonPosition).add("priority", std::int64_t{e.priority});
    r.add("first_id", guids_.format(e.firstGuid)).add("second_id", guids_.format(e.secondGuid));
    r.add("time", times_.format(e.timestamp)).add("timestamp", std::int64_t{e.timestamp});
    if (h.readable) {
        r.add("body_length", std::int64_t{static_cast<std::uint32_t>(reportedBodyLength(h.header))});
        r.addLabel(h.header.labelString());
    } else {
        r.addNull("body_length").addLabel(std::nullopt);
    }
    r.add("segment", std::int64_t{e.segment}).add("file", file).add("offset", std::int64_t{e.offset});
    r.addBool("readable", problem.empty());
    r.add("problem", problem.empty() ? std::nullopt : std::optional<std::string>(problem));
    if (followed) r.add("followed", *followed);
    return r;
}

std::string_view RowPrinter::print(const std::string& position, std::optional<std::int64_t> jsonPosition,
                                   std::optional<std::int64_t> followed, const IndexEntry& e, const MessageHeaders& h, const std::string& file) {
    const std::string_view problem = messageProblem(e, h);
    const std::string& time = times_.format(e.timestamp);
    const std::string first(guids_.format(e.firstGuid));
    const std::string_view second = guids_.format(e.secondGuid);
    if (json_) {
        jsonOf(jsonPosition, followed, e, h, file, problem).writeTo(console_.out);
    } else {
        const std::string length = h.readable ? std::to_string(static_cast<std::uint32_t>(reportedBodyLength(h.header))) : "-";
        const std::string label = h.readable ? quotedText(h.header.labelString()) : "(unreadable)";
        const std::string mark = problem.empty() ? std::string() : "  unreadable: " + std::string(problem);
        std::fprintf(console_.out, "%-7s %4" PRId32 "  %s  %.*s  %-*s  %10s  %-24s  %-10s  %" PRId32 "%s\n",
                     position.c_str(), e.priority, first.c_str(), static_cast<int>(second.size()), second.data(),
                     times_.width(), time.empty() ? "-" : time.c_str(), length.c_str(), label.c_str(), file.c_str(), e.offset,
                     mark.c_str());
    }
    return problem;
}

const std::string& RowPrinter::fileNameFor(std::int32_t segment) {
    auto it = fileNames_.find(segment);
    if (it == fileNames_.end()) it = fileNames_.emplace(segment, fileNameOf(storage_.segmentPath(segment))).first;
    return it->second;
}

}  // namespace tavorne::cli
