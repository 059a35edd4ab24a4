// Fuzz target: a queue whose segment files change between peeks, as a live writer
// changes them. The input builds up to four segment files of generated frames (removed
// ones, wrong magic, lengths and body lengths off, bodies from none to 16 KiB), opens
// the queue, and then runs a program of peeks and changes: truncate a file, rewrite one
// field of a frame, replace a file by a rename, grow or shrink a body in place or by a
// rename, unlink a file, put a directory in a file's place, append a frame, and put a
// file back as it was at the open.
//
// Every peek is checked against an exact model of the file at that moment. Each
// generated frame carries its segment and offset in its first guid, so the target
// learns from one header peek of every position after the open which frame the open
// indexed there, and what the open saw of it (its frame `length` and `bodyLength`).
// A peek of such a position then answers:
//   - QERR_IO when the file is missing or not a regular file, does not hold the frame
//     and message headers at the offset, or its `length` is below 560;
//   - QERR_IO when the `length` or the `bodyLength` now differs from what the open saw
//     (the message changed since the open), with nothing written;
//   - otherwise the record rendered from the header as the file holds it now, and with
//     the body: QERR_IO when the file is shorter than the body, else the body's bytes
//     as they are now (none for a negative body length).
// A failed peek leaves the record and the body buffer untouched. The body buffer is
// exactly as large as the last header peek of the same position reported (a position
// is peeked with the body only after one), allocated to that size, so the address
// sanitizer reports any write past it. Positions the target cannot identify (a frame
// the open found inside other bytes) are checked for codes, well-formed records and
// the buffer's bounds only.
//
// TAVORNE_FUZZ_SAFETY_ONLY=1 checks only what every library must hold (codes, records,
// untouched buffers, no write past the buffer), not the model's answers: for measuring
// how fast a library without the rule above is caught writing past the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzCounters.h"
#include "FuzzTrace.h"
#include "FuzzInput.h"
#include "LiveQueueInput.h"
#include "QueueFiles.h"
#include "tavorne/tavorne.h"

namespace {

using tavorne::fuzz::FuzzInput;
using tavorne::fuzz::QueueFiles;
namespace live = tavorne::fuzz::live;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned char kFill = 0xA5;
// Windows' C runtime converts no time before 1970 to local time: the text is empty then.
#if defined(_WIN32)
constexpr bool kNoTimesBefore1970 = true;
#else
constexpr bool kNoTimesBefore1970 = false;
#endif

bool safetyOnly() {
    static const bool only = [] {
        const char* v = std::getenv("TAVORNE_FUZZ_SAFETY_ONLY");
        return v != nullptr && *v != '\0' && *v != '0';
    }();
    return only;
}

// Local time is UTC in this process, so that the expected time text is utcText's.
void useUtc() {
    static const bool done = [] {
#if defined(_WIN32)
        _putenv_s("TZ", "UTC0");
        _tzset();
#else
        setenv("TZ", "UTC0", 1);
        tzset();
#endif
        return true;
    }();
    (void)done;
}

// "%Y%m%d%H%M%S" of a count of seconds since 1970 in UTC (the civil calendar from a day
// count, as every platform's conversion gives it for 32-bit times).
std::string utcText(std::int64_t t) {
    std::int64_t days = t / 86400, seconds = t % 86400;
    if (seconds < 0) {
        seconds += 86400;
        days -= 1;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld%02lld%02lld%02lld%02lld%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

// Every byte still the fill: the first, and each equal to the one before (one memcmp,
// no per-byte loop for the fuzzer's instrumentation to slow down).
bool untouched(const unsigned char* p, std::size_t n) {
    return n == 0 || (p[0] == kFill && std::memcmp(p, p + 1, n - 1) == 0);
}

std::uint32_t u32At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The record a successful peek writes for the 560 header bytes at `h`, compared with
// `r`; the bytes a peek never writes must still hold the fill.
bool recordMatches(const PeekResult& r, const std::uint8_t* h) {
    const auto* raw = reinterpret_cast<const unsigned char*>(&r);
    if (!untouched(raw + 36, 2) || !untouched(raw + 308, 265) || !untouched(raw + 609, 1)) return false;
    if (std::memcmp(r.firstGuidText, live::guidText(h + 1).data(), 36) != 0) return false;
    if (std::memcmp(r.secondGuidText, live::guidText(h + 18).data(), 36) != 0) return false;
    // The label up to its NUL and one NUL, nothing after; a label without a NUL is cut to
    // 255 characters or written without its NUL, and nothing is written past offset 293.
    const void* nul = std::memchr(h + 43, 0, 256);
    const std::size_t labelLength = nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (h + 43)) : 256;
    if (labelLength < 256) {
        if (std::memcmp(r.labelText, h + 43, labelLength) != 0 || r.labelText[labelLength] != '\0') return false;
        if (!untouched(raw + 38 + labelLength + 1, 256 - labelLength - 1)) return false;
    } else {
        if (std::memcmp(r.labelText, h + 43, 255) != 0) return false;
        if (r.labelText[255] != '\0' && static_cast<std::uint8_t>(r.labelText[255]) != h[43 + 255]) return false;
    }
    // The time in UTC, "%Y%m%d%H%M%S".
    const auto timestamp = static_cast<std::int32_t>(u32At(Bytes(h + 34, h + 38), 0));
    const bool unconvertible = kNoTimesBefore1970 && timestamp < 0 && r.timeText[0] == '\0';
    if (!unconvertible && std::memcmp(r.timeText, utcText(timestamp).c_str(), 14) != 0) return false;
    // The body length: "%u" of the stored value, 0 for the unset -1.
    const std::uint32_t stored = u32At(Bytes(h + 556, h + 560), 0);
    const std::string length = std::to_string(stored == 0xFFFFFFFFu ? 0u : stored);
    if (std::memcmp(r.bodyLengthText, length.c_str(), length.size() + 1) != 0) return false;
    return untouched(raw + 610 + length.size() + 1, sizeof r.bodyLengthText - length.size() - 1);
}

// The checks on any record a peek answered 0 for: the forms of its fields.
std::uint64_t checkWellFormed(const PeekResult& r) {
    const auto* raw = reinterpret_cast<const unsigned char*>(&r);
    TAV_FUZZ_CHECK(untouched(raw + 36, 2) && untouched(raw + 308, 265) && untouched(raw + 609, 1));
    std::size_t digits = 0;
    while (digits < sizeof r.bodyLengthText && r.bodyLengthText[digits] >= '0' && r.bodyLengthText[digits] <= '9') ++digits;
    TAV_FUZZ_CHECK(digits >= 1 && digits <= 10 && r.bodyLengthText[digits] == '\0');
    const std::uint64_t length = std::strtoull(r.bodyLengthText, nullptr, 10);
    TAV_FUZZ_CHECK(length <= 0xFFFFFFFFull);
    return length;
}

// What the open indexed at one position.
struct Position {
    bool known = false;       // identified: `segment` and `offset` hold
    std::size_t segment = 0;  // index into the queue's files
    std::size_t offset = 0;
    std::uint32_t openLength = 0;      // the frame `length` at the open
    std::uint32_t openBodyLength = 0;  // the `bodyLength` at the open
    // The body length the last successful header peek reported, if any since the open.
    std::optional<std::uint64_t> sized;
};

// The expected answer of a peek of a known position, from the file as it is now.
struct Expected {
    std::int32_t rc = QERR_IO;
    const std::uint8_t* header = nullptr;  // when rc is 0
    const std::uint8_t* body = nullptr;    // when rc is 0 and the body is copied
    std::size_t bodyLength = 0;
};

Expected expect(const live::Queue& queue, const Position& p, bool withBody) {
    Expected e;
    const live::File& f = queue.files[p.segment];
    if (f.kind != live::File::Kind::Regular) return e;
    const Bytes& b = f.bytes;
    if (b.size() < p.offset + live::kHeadSize) return e;
    const std::uint32_t length = u32At(b, p.offset + 5);
    if (length < 560) return e;
    const std::uint32_t bodyLength = u32At(b, p.offset + 9 + 556);
    if (length != p.openLength || bodyLength != p.openBodyLength) return e;  // changed since the open
    e.header = b.data() + p.offset + 9;
    if (withBody && bodyLength <= 0x7FFFFFFFu) {
        if (b.size() - (p.offset + live::kHeadSize) < bodyLength) return e;
        e.body = b.data() + p.offset + live::kHeadSize;
        e.bodyLength = bodyLength;
    }
    e.rc = 0;
    return e;
}

class Run {
public:
    explicit Run(live::Queue& queue) : queue_(queue) {}

    // After the open, before any change: one header peek of every position.
    void identify() {
        for (std::size_t n = 0;; ++n) {
            TAV_FUZZ_CHECK(n <= queue_.frameCount() * 4 + 4);
            PeekResult r;
            std::memset(&r, kFill, sizeof r);
            const std::int32_t rc = TavPeek(static_cast<std::int32_t>(n), 0, &r, nullptr);
            tavorne::fuzz::tracePeek(static_cast<std::int64_t>(n), false, rc, &r, sizeof r, nullptr, 0);
            if (rc == QERR_END_OF_QUEUE) break;
            TAV_FUZZ_CHECK(rc == 0 || rc == QERR_IO);
            Position p;
            if (rc == 0) {
                p.sized = checkWellFormed(r);
                identifyFrom(r, p);
            }
            positions_.push_back(p);
        }
    }

    void peek(std::size_t n, bool withBody) {
        PeekResult before;
        std::memset(&before, kFill, sizeof before);
        PeekResult r = before;
        if (n >= positions_.size()) {
            TAV_FUZZ_CHECK(TavPeek(static_cast<std::int32_t>(n), withBody ? 1 : 0, &r, nullptr) == QERR_END_OF_QUEUE);
            TAV_FUZZ_CHECK(std::memcmp(&r, &before, sizeof r) == 0);
            return;
        }
        Position& p = positions_[n];
        if (withBody && !p.sized) withBody = false;  // a host sizes its buffer first
        // Exactly the size the last header peek reported (none for a negative length,
        // of which nothing is copied), or as large as the largest file when it reports
        // more: no peek can copy more than a file holds.
        const std::size_t size = withBody && *p.sized <= 0x7FFFFFFFu
                                     ? static_cast<std::size_t>(std::min<std::uint64_t>(*p.sized, queue_.largestFile()))
                                     : 0;
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
        std::memset(buffer.get(), kFill, size);

        const std::int32_t rc = TavPeek(static_cast<std::int32_t>(n), withBody ? 1 : 0, &r, withBody ? buffer.get() : nullptr);
        tavorne::fuzz::tracePeek(static_cast<std::int64_t>(n), withBody, rc, &r, sizeof r, buffer.get(), size);
        TAV_FUZZ_CHECK(rc == 0 || rc == QERR_IO);
        if (rc != 0) {
            TAV_FUZZ_CHECK(std::memcmp(&r, &before, sizeof r) == 0);
            TAV_FUZZ_CHECK(untouched(buffer.get(), size));
        } else {
            const std::uint64_t reported = checkWellFormed(r);
            if (!withBody) p.sized = reported;
            if (withBody) tavorne::fuzz::countBodyPeek(reported);
        }
        if (!p.known || safetyOnly()) return;

        const Expected e = expect(queue_, p, withBody);
        TAV_FUZZ_CHECK(rc == e.rc);
        if (rc != 0) return;
        TAV_FUZZ_CHECK(recordMatches(r, e.header));
        if (withBody) {
            TAV_FUZZ_CHECK(e.body == nullptr || (e.bodyLength == size && size == *p.sized));
            if (e.body != nullptr) TAV_FUZZ_CHECK(std::memcmp(buffer.get(), e.body, size) == 0);
            if (e.body == nullptr) TAV_FUZZ_CHECK(untouched(buffer.get(), size));
        }
    }

    std::size_t count() const { return positions_.size(); }

private:
    // A record whose first guid names a generated frame, which the file held at the
    // open: the position is that frame, and its record must be the frame's.
    void identifyFrom(const PeekResult& r, Position& p) {
        std::uint8_t guid[16];
        if (!live::parseGuidText(r.firstGuidText, guid)) return;
        std::size_t segment = 0, offset = 0;
        if (!live::decodeIdentity(guid, segment, offset) || segment >= queue_.files.size()) return;
        const live::File& f = queue_.files[segment];
        if (f.kind != live::File::Kind::Regular || f.bytes.size() < offset + live::kHeadSize) return;
        if (std::memcmp(f.bytes.data() + offset + 10, guid, 16) != 0) return;
        const std::uint8_t* header = f.bytes.data() + offset + 9;
        p.known = true;
        p.segment = segment;
        p.offset = offset;
        p.openLength = u32At(f.bytes, offset + 5);
        p.openBodyLength = u32At(f.bytes, offset + 9 + 556);
        if (!safetyOnly()) TAV_FUZZ_CHECK(recordMatches(r, header));
    }

    live::Queue& queue_;
    std::vector<Position> positions_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    useUtc();
    tavorne::fuzz::traceInput(size);
    FuzzInput in(data, size);
    QueueFiles& files = QueueFiles::instance();
    files.clear();
    live::Queue queue = live::buildQueue(in);
    for (std::size_t i = 0; i < queue.files.size(); ++i) files.write(queue.name(i), queue.files[i].bytes);

    TAV_FUZZ_CHECK(TavOpen(files.directory().c_str()) == 0);
    Run run(queue);
    run.identify();

    for (std::size_t step = 0; step < live::kMaxSteps && !in.empty(); ++step) {
        const live::Step s = live::nextStep(in);
        switch (s.op) {
            case live::Op::PeekHeader: run.peek(s.position % (run.count() + 1), false); break;
            case live::Op::PeekBody: run.peek(s.position % (run.count() + 1), true); break;
            default: live::applyChange(queue, s, files); break;
        }
    }

    TAV_FUZZ_CHECK(TavClose() == 0);
    TAV_FUZZ_CHECK(files.leaksNoHandle());
    return 0;
}
