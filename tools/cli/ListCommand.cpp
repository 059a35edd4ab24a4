// tavorne list DIR: the waiting messages in index order, streamed.
#include <cinttypes>
#include <limits>
#include <map>
#include <optional>

#include "Commands.h"
#include "ExitCode.h"
#include "ByteText.h"
#include "GuidText.h"
#include "HeaderReader.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "TimeText.h"
#include "ToolReporter.h"
#include "UsageError.h"
#include "api/PeekRendering.h"

namespace tavorne::cli {

namespace {

// The conditions of --priority and --id. One that is not set lets every entry pass, and when both
// are set an entry must meet both.
struct Filter {
    std::optional<std::int32_t> priority;
    std::optional<GuidBytes> id;

    bool matches(const IndexEntry& e) const {
        if (priority && e.priority != *priority) return false;
        // Either of the entry's two ids may be the one asked for; the entry is dropped only when
        // both differ.
        if (id && e.firstGuid != *id && e.secondGuid != *id) return false;
        return true;
    }
};

// Prints one row per message and keeps the header reader, the formatters and the file names from
// row to row. The choice between text and JSON is made once, at construction.
class RowPrinter {
public:
    RowPrinter(Console& console, const QStorage& storage, bool json)
        : console_(console), storage_(storage), reader_(storage), json_(json) {}

    void header() {
        if (json_) return;
        std::fprintf(console_.out, "%-7s %4s  %-36s  %-36s  %-14s  %10s  %-24s  %-10s  %s\n", "POS", "PRI",
                     "FIRST-ID", "SECOND-ID", "TIME", "LENGTH", "LABEL", "SEGMENT", "OFFSET");
    }

    // Prints the row of `position`; false when its frame cannot be read back.
    bool row(std::int32_t position, const IndexEntry& e) {
        const FrameHeaders h = reader_.read(e);
        const std::string& file = fileNameFor(e.segment);
        const std::string& time = times_.format(e.timestamp);
        // The first id is copied into a string because the same formatter is used again on the
        // next line. The second stays a view, which holds as long as nothing else is formatted
        // before the row is written.
        const std::string first(guids_.format(e.firstGuid));
        const std::string_view second = guids_.format(e.secondGuid);
        if (json_) {
            JsonRecord r("message");
            r.add("position", std::int64_t{position}).add("priority", std::int64_t{e.priority});
            r.add("first_id", first).add("second_id", second).add("time", time);
            r.add("timestamp", std::int64_t{e.timestamp});
            if (h.readable) {
                // The length goes through an unsigned 32-bit type before it is widened, so a
                // negative one is shown as a large positive number: -1 appears as 4294967295. The
                // text row does the same.
                r.add("body_length", std::int64_t{static_cast<std::uint32_t>(reportedBodyLength(h.header))});
                r.add("label", h.header.labelString());
            } else {
                // The keys stay in the record with null values, so each message record has the
                // same set of fields.
                r.addNull("body_length").addNull("label");
            }
            r.add("segment", std::int64_t{e.segment}).add("file", file).add("offset", std::int64_t{e.offset});
            r.addBool("readable", h.readable);
            r.writeTo(console_.out);
        } else {
            const std::string length = h.readable ? std::to_string(static_cast<std::uint32_t>(reportedBodyLength(h.header))) : "-";
            const std::string label = h.readable ? quotedText(h.header.labelString()) : "(unreadable)";
            // The second id is a view, so its size is passed along with its data instead of
            // relying on a closing NUL.
            std::fprintf(console_.out, "%-7" PRId32 " %4" PRId32 "  %s  %.*s  %-14s  %10s  %-24s  %-10s  %" PRId32 "\n",
                         position, e.priority, first.c_str(), static_cast<int>(second.size()), second.data(),
                         time.empty() ? "-" : time.c_str(), length.c_str(), label.c_str(), file.c_str(), e.offset);
        }
        return h.readable;
    }

private:
    // Works out a segment's file name on its first row and keeps it. The returned reference stays
    // good while other segments are added, since map entries do not move.
    const std::string& fileNameFor(std::int32_t segment) {
        auto it = fileNames_.find(segment);
        if (it == fileNames_.end()) it = fileNames_.emplace(segment, fileNameOf(storage_.segmentPath(segment))).first;
        return it->second;
    }

    Console& console_;
    const QStorage& storage_;
    std::map<std::int32_t, std::string> fileNames_;
    HeaderReader reader_;
    GuidFormatter guids_;
    TimeFormatter times_;
    bool json_;
};

}  // namespace

// All options are parsed and checked before the queue is opened, so a usage error is reported
// without a scan. Then come the strict check on the scan's findings, the choice of starting place
// and direction, and one loop that prints.
int runList(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const bool strict = args.has("strict");
    constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();
    // An option that was not given yields nullopt, which keeps it apart from a given 0: --limit 0
    // prints no rows, while no --limit prints them all.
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
    // This looks at damage found by the scan, before even the header line is printed. Frames that
    // turn out unreadable while listing are dealt with in the loop below.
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
        // Clamped to the last position: with 10 messages, --from 100 starts at 9. An empty queue
        // gives -1, and the loop below ends at once.
        start = std::min<std::int64_t>(from.value_or(count - 1), count - 1);
        // Going backwards already starts at the end, so --tail is just a second cap on the rows:
        // --tail 5 with --limit 3 prints 3.
        if (tail) rowsLeft = std::min(rowsLeft, *tail);
    } else if (tail) {
        // The tail-th match counted from the end.
        start = count;
        std::int64_t found = 0;
        // Only matches count, so with matches at 2, 5 and 8, --tail 2 starts at 5 and prints 5 and
        // 8; adding --limit 1 prints just 5. With fewer matches than asked for, the start is the
        // earliest one. With none, or --tail 0, it stays at count and nothing is printed.
        for (std::int64_t p = count - 1; p >= 0 && found < *tail; --p) {
            if (filter.matches(index.entryAtPosition(static_cast<std::int32_t>(p)))) {
                start = p;
                ++found;
            }
        }
    } else {
        start = from.value_or(0);
    }

    RowPrinter printer(console, *storage, json);
    if (!args.has("no-header")) printer.header();
    // One condition serves both directions. p is 64 bits wide, so stepping past either end cannot
    // overflow, and a forward --from at or beyond count simply prints nothing.
    for (std::int64_t p = start; p >= 0 && p < count && rowsLeft > 0; p += step) {
        const auto position = static_cast<std::int32_t>(p);
        const IndexEntry& entry = index.entryAtPosition(position);
        // Entries that do not match are passed over before rowsLeft is touched, so the limit
        // counts printed rows, not positions visited.
        if (!filter.matches(entry)) continue;
        --rowsLeft;
        if (!printer.row(position, entry)) {
            // The row has been printed already, marked unreadable; the finding is reported after
            // it, and without --strict the listing goes on.
            reporter.reportOwn(DamageRecord{storage->segmentPath(entry.segment), entry.segment, entry.offset,
                                            "unreadable-frame"});
            if (strict) {
                // Pushes out the rows printed so far, the unreadable one included, before the
                // exception ends the command.
                std::fflush(console.out);
                throw CommandFailure(kExitDamage, "message " + std::to_string(position) + " cannot be read back");
            }
        }
    }
    // Unreadable rows do not change the exit code unless --strict is given.
    return kExitOk;
}

}  // namespace tavorne::cli
