#include "MessageSelection.h"

#include <algorithm>
#include <limits>

#include "inspect/HeaderWalk.h"
#include "LabelPattern.h"
#include "storage/FrameVerdict.h"
#include "TimeText.h"
#include "UsageError.h"

namespace tavorne::cli {

bool MessageFilter::keepsEntry(const IndexEntry& e) const {
    if (priority && e.priority != *priority) return false;
    if (id && e.firstGuid != *id && e.secondGuid != *id) return false;
    if (since && e.timestamp < *since) return false;
    if (until && e.timestamp > *until) return false;
    return true;
}

bool MessageFilter::keepsFrame(const IndexEntry& entry, const MessageHeaders& headers, HeaderReader& reader) const {
    if (!label && !bodyContains) return true;
    if (!headers.readable) return false;
    if (label && !labelMatches(*label, headers.header.labelString())) return false;
    if (bodyContains) {
        if (readBackDamage(headers.frame.length, headers.header.bodyLength(), entry.offset, headers.fileSize)) {
            return false;
        }
        std::string body;
        if (!reader.readBody(entry, headers.header.bodyLength(), body)) return false;
        if (body.find(*bodyContains) == std::string::npos) return false;
    }
    return true;
}

const std::vector<OptionSpec>& selectionOptions() {
    static const std::vector<OptionSpec> options = {
        {"from", 0, true},  {"limit", 0, true}, {"tail", 0, true},  {"reverse", 0, false},
        {"priority", 0, true}, {"id", 0, true}, {"since", 0, true}, {"until", 0, true},
        {"label", 0, true}, {"body-contains", 0, true},
    };
    return options;
}

MessageSelection parseSelection(const Arguments& args) {
    constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();
    const auto number = [&](std::string_view name, std::int64_t min, std::int64_t max) -> std::optional<std::int64_t> {
        const auto text = args.value(name);
        if (!text) return std::nullopt;
        return parseNumber(*text, min, max, "--" + std::string(name));
    };
    MessageSelection s;
    s.from = number("from", 0, kMaxPosition);
    s.limit = number("limit", 0, std::numeric_limits<std::int64_t>::max());
    s.tail = number("tail", 0, kMaxPosition);
    s.reverse = args.has("reverse");
    if (const auto p = number("priority", -128, 127)) s.filter.priority = static_cast<std::int32_t>(*p);
    if (const auto id = args.value("id")) {
        s.filter.id = parseGuidText(*id);
        if (!s.filter.id) {
            throw UsageError("--id must be an id in the form 00000000-0000-0000-0000-000000000000, not '" + *id + "'");
        }
    }
    const bool utc = args.has("utc");
    for (const char* name : {"since", "until"}) {
        const auto text = args.value(name);
        if (!text) continue;
        const auto t = parseTimeText(*text, utc);
        if (!t) {
            throw UsageError(std::string("--") + name + " must be a time such as 2024-05-01T12:00:00Z, " +
                             "2024-05-01T14:00:00+02:00, 20240501140000 or @1714564800, not '" + *text + "'");
        }
        (std::string_view(name) == "since" ? s.filter.since : s.filter.until) = *t;
    }
    s.filter.label = args.value("label");
    if (s.filter.label) {
        const std::string problem = labelPatternProblem(*s.filter.label);
        if (!problem.empty()) throw UsageError("--label '" + *s.filter.label + "' is not a pattern: " + problem);
    }
    s.filter.bodyContains = args.value("body-contains");
    if (s.from && s.tail) throw UsageError("--from and --tail cannot be used together");
    return s;
}

void forEachSelected(const MessageSelection& s, const MessageIndex& index, HeaderReader& reader,
                     const SelectedVisitor& visit, const ReadPacing& pacing) {
    const std::int64_t count = index.count();
    const MessageFilter& filter = s.filter;
    const bool framesTell = filter.label || filter.bodyContains;
    // Whether message p is kept; its headers are read into `headers` only when the
    // frame filters need them.
    const auto keeps = [&](std::int64_t p, MessageHeaders& headers) {
        const IndexEntry& e = index.entryAtPosition(static_cast<std::int32_t>(p));
        if (!filter.keepsEntry(e)) return false;
        if (!framesTell) return true;
        headers = reader.read(e);
        return filter.keepsFrame(e, headers, reader);
    };
    const std::int64_t step = s.reverse ? -1 : 1;
    std::int64_t start = s.reverse ? std::min<std::int64_t>(s.from.value_or(count - 1), count - 1) : s.from.value_or(0);
    if (s.tail) {
        // The tail-th kept message counted back from the far end of the order shown.
        start = s.reverse ? -1 : count;
        std::int64_t found = 0;
        MessageHeaders scratch;
        for (std::int64_t p = s.reverse ? 0 : count - 1; p >= 0 && p < count && found < *s.tail; p -= step) {
            if (keeps(p, scratch)) {
                start = p;
                ++found;
            }
        }
    }
    std::int64_t rowsLeft = s.limit.value_or(std::numeric_limits<std::int64_t>::max());
    MessageHeaders headers;
    if (framesTell) {
        // The filters read each message's headers (in the order shown) to decide.
        for (std::int64_t p = start; p >= 0 && p < count && rowsLeft > 0; p += step) {
            if (!keeps(p, headers)) continue;
            --rowsLeft;
            visit(static_cast<std::int32_t>(p), index.entryAtPosition(static_cast<std::int32_t>(p)), rowHeadersOf(headers));
        }
        return;
    }
    // The index alone decides. The first messages shown are read one by one.
    for (std::int64_t oneByOne = pacing.oneByOne; start >= 0 && start < count && rowsLeft > 0 && oneByOne > 0;
         start += step) {
        if (!keeps(start, headers)) continue;
        --rowsLeft;
        --oneByOne;
        const IndexEntry& e = index.entryAtPosition(static_cast<std::int32_t>(start));
        headers = reader.read(e);
        visit(static_cast<std::int32_t>(start), e, rowHeadersOf(headers));
    }
    if (start < 0 || start >= count || rowsLeft <= 0) return;
    if (pacing.beforeWalk) pacing.beforeWalk();
    // The headers of the others are read ahead with one walk of each segment file, a
    // window of rows at a time, then the window's messages are visited in the order shown.
    const std::int64_t windowRows = std::max<std::int64_t>(pacing.windowRows, 1);
    // The entries and the walk's records of the messages shown are scattered in memory:
    // each visit starts loading those of a message a few places ahead (when that one is
    // shown too: no filter, forward).
    constexpr std::int32_t kAhead = 16;
    const bool everyOneAhead = !filter.priority && !filter.id && !filter.since && !filter.until && step == 1;
    while (start >= 0 && start < count && rowsLeft > 0) {
        const std::int64_t rows = std::min(rowsLeft, windowRows);
        // The kept messages from `start` on, `rows` of them at most; `next` is the
        // place after the last of them.
        std::int64_t next = start;
        const auto forEachKept = [&](const auto& use) {
            std::int64_t left = rows;
            std::int64_t p = start;
            for (; p >= 0 && p < count && left > 0; p += step) {
                if (!keeps(p, headers)) continue;
                --left;
                use(static_cast<std::int32_t>(p));
            }
            next = p;
        };
        HeaderWalk walk(reader.storage());
        forEachKept([&](std::int32_t p) { walk.select(p); });
        walk.read();
        const std::int64_t last = rows >= count - start ? count - 1 : start + rows - 1;
        forEachKept([&](std::int32_t p) {
            if (everyOneAhead && p + std::int64_t{kAhead} <= last) {
                const std::uint32_t ahead = index.arrivalAt(p + kAhead);
                // Both ends of the entry: it may straddle two cache lines.
                const IndexEntry& entryAhead = index.entryAtArrival(ahead);
                __builtin_prefetch(&entryAhead);
                __builtin_prefetch(reinterpret_cast<const unsigned char*>(&entryAhead + 1) - 1);
                walk.prefetchArrival(ahead);
                walk.prefetchLabel(index.arrivalAt(p + kAhead / 2));
            }
            const std::uint32_t arrival = index.arrivalAt(p);
            const IndexEntry& entry = index.entryAtArrival(arrival);
            visit(p, entry, walk.atArrival(arrival, entry.segment));
        });
        rowsLeft -= rows;
        start = next;
    }
}

}  // namespace tavorne::cli
