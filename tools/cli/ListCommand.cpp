// tavorne list DIR: the waiting messages in index order, streamed.
#include <charconv>
#include <cinttypes>
#include <limits>
#include <map>
#include <optional>

#include "Commands.h"
#include "ExitCode.h"
#include "ByteText.h"
#include "GuidText.h"
#include "HeaderWalk.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "TimeText.h"
#include "ToolReporter.h"
#include "UsageError.h"
#include "api/PeekRendering.h"
#include "support/LocalTime.h"

namespace tavorne::cli {

namespace {

using namespace std::string_view_literals;

struct Filter {
    std::optional<std::int32_t> priority;
    std::optional<GuidBytes> id;

    bool matches(const IndexEntry& e) const {
        if (priority && e.priority != *priority) return false;
        if (id && e.firstGuid != *id && e.secondGuid != *id) return false;
        return true;
    }
};

// Rows formatted into one buffer that goes out in large writes, without a heap block
// per field; the bytes are those of the printf format of a row and of a JsonRecord.
class RowPrinter {
public:
    RowPrinter(Console& console, const QStorage& storage, bool json)
        : console_(console), storage_(storage), json_(json) {
        out_.reserve(kFlushSize + 4096);
    }
    ~RowPrinter() { flush(); }
    RowPrinter(const RowPrinter&) = delete;
    RowPrinter& operator=(const RowPrinter&) = delete;

    void header() {
        if (json_) return;
        std::fprintf(console_.out, "%-7s %4s  %-36s  %-36s  %-14s  %10s  %-24s  %-10s  %s\n", "POS", "PRI",
                     "FIRST-ID", "SECOND-ID", "TIME", "LENGTH", "LABEL", "SEGMENT", "OFFSET");
    }

    // Formats the row of `position` with the headers the walk read; false when its frame
    // cannot be read back.
    bool row(std::int32_t position, const IndexEntry& e, const HeaderWalk::Headers& h) {
        const FileName& file = fileNameFor(e.segment);
        const std::string_view time = timeText(e.timestamp);
        char first[kGuidTextSize];
        char second[kGuidTextSize];
        formatGuid(e.firstGuid.data(), first);
        formatGuid(e.secondGuid.data(), second);
        const std::uint32_t length = static_cast<std::uint32_t>(h.bodyLength == -1 ? 0 : h.bodyLength);
        if (json_) {
            out_ += "{\"v\":"sv;
            appendNumber(kJsonFieldSetVersion);
            out_ += ",\"record\":\"message\",\"position\":"sv;
            appendNumber(position);
            out_ += ",\"priority\":"sv;
            appendNumber(e.priority);
            out_ += ",\"first_id\":"sv;
            appendPlainString(std::string_view(first, sizeof first));
            out_ += ",\"second_id\":"sv;
            appendPlainString(std::string_view(second, sizeof second));
            out_ += ",\"time\":"sv;
            appendPlainString(time);
            out_ += ",\"timestamp\":"sv;
            appendNumber(e.timestamp);
            if (h.readable) {
                out_ += ",\"body_length\":"sv;
                appendNumber(length);
                out_ += ",\"label\":"sv;
                appendJsonString(out_, h.label);
            } else {
                out_ += ",\"body_length\":null,\"label\":null"sv;
            }
            out_ += ",\"segment\":"sv;
            appendNumber(e.segment);
            out_ += ",\"file\":"sv;
            out_ += file.json;
            out_ += ",\"offset\":"sv;
            appendNumber(e.offset);
            out_ += h.readable ? ",\"readable\":true}\n"sv : ",\"readable\":false}\n"sv;
        } else {
            // "%-7d %4d  %s  %.*s  %-14s  %10s  %-24s  %-10s  %d\n"
            padRight(numberText(position), 7);
            out_ += ' ';
            padLeft(numberText(e.priority), 4);
            out_ += "  "sv;
            out_.append(first, sizeof first);
            out_ += "  "sv;
            out_.append(second, sizeof second);
            out_ += "  "sv;
            padRight(time.empty() ? "-"sv : time, 14);
            out_ += "  "sv;
            if (h.readable) {
                padLeft(numberText(length), 10);
                out_ += "  "sv;
                padRight(quotedText(h.label), 24);
            } else {
                padLeft("-"sv, 10);
                out_ += "  "sv;
                padRight("(unreadable)"sv, 24);
            }
            out_ += "  "sv;
            padRight(file.name, 10);
            out_ += "  "sv;
            out_ += numberText(e.offset);
            out_ += '\n';
        }
        if (out_.size() >= kFlushSize) flush();
        return h.readable;
    }

    // Writes out what is formatted so far (before anything else is written).
    void flush() {
        if (out_.empty()) return;
        std::fwrite(out_.data(), 1, out_.size(), console_.out);
        out_.clear();
    }

private:
    static constexpr std::size_t kFlushSize = std::size_t{1} << 16;

    // The local time digits as TavPeek renders them; the platform's formatter for the
    // times they do not cover (and "" for a time it cannot convert).
    std::string_view timeText(std::int32_t timestamp) {
        if (formatLocalTimeDigits(timestamp, timeDigits_)) return std::string_view(timeDigits_, sizeof timeDigits_);
        return times_.format(timestamp);
    }

    // The decimal text of `value`, valid until the next call.
    template <class Int>
    std::string_view numberText(Int value) {
        const auto end = std::to_chars(number_, number_ + sizeof number_, value).ptr;
        return std::string_view(number_, static_cast<std::size_t>(end - number_));
    }
    template <class Int>
    void appendNumber(Int value) {
        out_ += numberText(value);
    }
    void padLeft(std::string_view text, std::size_t width) {
        if (text.size() < width) out_.append(width - text.size(), ' ');
        out_ += text;
    }
    void padRight(std::string_view text, std::size_t width) {
        out_ += text;
        if (text.size() < width) out_.append(width - text.size(), ' ');
    }

    // A segment's file name, and the same as a JSON string.
    struct FileName {
        std::string name;
        std::string json;
    };
    const FileName& fileNameFor(std::int32_t segment) {
        auto it = fileNames_.find(segment);
        if (it == fileNames_.end()) {
            FileName f{fileNameOf(storage_.segmentPath(segment)), {}};
            appendJsonString(f.json, f.name);
            it = fileNames_.emplace(segment, std::move(f)).first;
        }
        return it->second;
    }

    // Text of hexadecimal digits, hyphens and decimal digits (guid and time texts), which
    // appendJsonString would write unchanged between its quotes.
    void appendPlainString(std::string_view text) {
        out_ += '"';
        out_ += text;
        out_ += '"';
    }

    Console& console_;
    const QStorage& storage_;
    std::map<std::int32_t, FileName> fileNames_;
    TimeFormatter times_;
    bool json_;
    std::string out_;
    char timeDigits_[kTimeTextSize];
    char number_[24];
};

}  // namespace

int runList(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const bool strict = args.has("strict");
    constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();
    const auto number = [&](std::string_view name, std::int64_t min, std::int64_t max) -> std::optional<std::int64_t> {
        const auto text = args.value(name);
        if (!text) return std::nullopt;
        return parseNumber(*text, min, max, "--" + std::string(name));
    };
    const std::optional<std::int64_t> from = number("from", 0, kMaxPosition);
    const std::optional<std::int64_t> limit = number("limit", 0, std::numeric_limits<std::int64_t>::max());
    const std::optional<std::int64_t> tail = number("tail", 0, kMaxPosition);
    Filter filter;
    if (const auto p = number("priority", -128, 127)) filter.priority = static_cast<std::int32_t>(*p);
    if (const auto id = args.value("id")) {
        filter.id = parseGuidText(*id);
        if (!filter.id) throw UsageError("--id must be an id in the form 00000000-0000-0000-0000-000000000000, not '" + *id + "'");
    }
    if (from && tail) throw UsageError("--from and --tail cannot be used together");
    const bool reverse = args.has("reverse");

    ToolReporter reporter(console, json ? ToolReporter::Show::Json : ToolReporter::Show::Text, console.err);
    const auto storage = openQueue(args.positional()[0], reporter);
    if (strict && !reporter.damages().empty()) {
        throw CommandFailure(kExitDamage, "the queue is damaged (" + std::to_string(reporter.damages().size()) +
                                              " finding(s) above); --strict lists nothing");
    }
    const MessageIndex& index = storage->index();
    const std::int32_t count = index.count();

    // Where to start and which way to go.
    std::int64_t start = 0;
    std::int64_t step = 1;
    std::int64_t rowsLeft = limit.value_or(std::numeric_limits<std::int64_t>::max());
    if (reverse) {
        step = -1;
        start = std::min<std::int64_t>(from.value_or(count - 1), count - 1);
        if (tail) rowsLeft = std::min(rowsLeft, *tail);
    } else if (tail) {
        // The tail-th match counted from the end.
        start = count;
        std::int64_t found = 0;
        for (std::int64_t p = count - 1; p >= 0 && found < *tail; --p) {
            if (filter.matches(index.entryAtPosition(static_cast<std::int32_t>(p)))) {
                start = p;
                ++found;
            }
        }
    } else {
        start = from.value_or(0);
    }

    // The rows, in the order shown; the same walk picks them and then prints them.
    const auto forEachRow = [&](const auto& visit) {
        std::int64_t left = rowsLeft;
        for (std::int64_t p = start; p >= 0 && p < count && left > 0; p += step) {
            const auto position = static_cast<std::int32_t>(p);
            const IndexEntry& entry = index.entryAtPosition(position);
            if (!filter.matches(entry)) continue;
            --left;
            if (!visit(position, entry)) return;
        }
    };
    // Their headers, read ahead with one walk of each segment file.
    HeaderWalk headers(*storage);
    forEachRow([&](std::int32_t position, const IndexEntry&) {
        headers.select(position);
        return true;
    });
    headers.read();

    RowPrinter printer(console, *storage, json);
    if (!args.has("no-header")) printer.header();
    // The rows are scattered over the index's entries and the walk's records: each row
    // starts loading those of the row a few rows ahead (when that one is shown too: no
    // filter, forward).
    constexpr std::int32_t kAhead = 16;
    const bool everyRowAhead = !filter.priority && !filter.id && step == 1;
    const std::int64_t lastRow = rowsLeft >= count - start ? count - 1 : start + rowsLeft - 1;
    forEachRow([&](std::int32_t position, const IndexEntry& entry) {
        if (everyRowAhead && position + std::int64_t{kAhead} <= lastRow) {
            index.prefetchPosition(position + kAhead);
            headers.prefetch(position + kAhead);
        }
        if (printer.row(position, entry, headers.at(position))) return true;
        printer.flush();  // the rows before the finding come out before it
        reporter.reportOwn(DamageRecord{storage->segmentPath(entry.segment), entry.segment, entry.offset,
                                        "unreadable-frame"});
        if (strict) {
            std::fflush(console.out);
            throw CommandFailure(kExitDamage, "message " + std::to_string(position) + " cannot be read back");
        }
        return true;
    });
    return kExitOk;
}

}  // namespace tavorne::cli
