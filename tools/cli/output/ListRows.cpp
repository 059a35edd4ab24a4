#include "ListRows.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "ByteText.h"
#include "DisplayWidth.h"
#include "HumanSize.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "storage/FrameVerdict.h"
#include "api/PeekRendering.h"
#include "support/Terminal.h"

namespace tavorne::cli {

namespace {

// Rows are handed to the stream in blocks of about this size.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Room enough for most JSON rows (one that needs more makes the buffer grow).
constexpr std::size_t kJsonRoom = 4096;

// Copies `text` to `p`; returns its end. Short texts (most pieces of a row) with two
// overlapping copies of a fixed size instead of a call to the library.
inline char* put(char* p, std::string_view text) noexcept {
    const char* s = text.data();
    const std::size_t n = text.size();
    if (n >= 16 && n <= 32) {
        std::memcpy(p, s, 16);
        std::memcpy(p + n - 16, s + n - 16, 16);
    } else if (n >= 8 && n < 16) {
        std::memcpy(p, s, 8);
        std::memcpy(p + n - 8, s + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(p, s, 4);
        std::memcpy(p + n - 4, s + n - 4, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
    } else {
        std::memcpy(p, s, n);
    }
    return p + n;
}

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
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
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

// "00" to "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two characters of 0 <= v < 100, as a little-endian pair of bytes.
inline std::uint64_t digitPair(std::uint32_t v) noexcept {
    std::uint16_t pair;
    std::memcpy(&pair, kDigitPairs + 2 * v, 2);
    return pair;
}

// Writes the decimal digits of `value` at `p` (room for 20), as std::to_chars writes
// them ('-' first when negative); returns their end. The digits of a value below 10^10
// are worked out in parts side by side and gathered in a register, then stored with one
// write of eight bytes (and one of the first two for nine or ten digits), which may
// reach past the end within the room. Inlined, so that each number of a row has
// branches of its own, which its usual count of digits keeps predicted.
[[gnu::always_inline]] inline char* putDecimal(char* p, std::int64_t value) noexcept {
    std::uint64_t v = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *p++ = '-';
        v = 0 - v;
    }
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    // The word below is laid out for a little-endian processor.
    if (std::endian::native != std::endian::little || v >= 10000000000ull) return std::to_chars(p, p + 20, v).ptr;
    // The number of digits from the highest bit set, without a division per digit.
    static constexpr std::uint64_t kPowers[] = {1,       10,       100,       1000,       10000,      100000,
                                                1000000, 10000000, 100000000, 1000000000, 10000000000ull};
    const auto guess = static_cast<std::size_t>((std::bit_width(v) * 1233) >> 12);  // log10(2) ~ 1233 / 4096
    const std::size_t n = guess + 1 - (v < kPowers[guess] ? 1 : 0);
    const auto high = static_cast<std::uint32_t>(v / 100000000);  // 0..99
    const auto low = static_cast<std::uint32_t>(v % 100000000);
    const std::uint32_t a = low / 10000;
    const std::uint32_t b = low % 10000;
    // The last eight digits, the first of them in the lowest byte.
    std::uint64_t word = digitPair(a / 100) | digitPair(a % 100) << 16 | digitPair(b / 100) << 32 |
                         digitPair(b % 100) << 48;
    if (n <= 8) {
        word >>= 8 * (8 - n);
        std::memcpy(p, &word, 8);
        return p + n;
    }
    if (n == 10) {
        const auto first = static_cast<std::uint16_t>(digitPair(high));
        std::memcpy(p, &first, 2);
    } else {
        *p = static_cast<char>('0' + high);
    }
    std::memcpy(p + (n - 8), &word, 8);
    return p + n;
}

// The decimal digits of `value` at the start of `digits`.
template <class Int>
std::string_view decimal(Int value, char (&digits)[24]) noexcept {
    const char* end = putDecimal(digits, static_cast<std::int64_t>(value));
    return std::string_view(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

// The label column of a text row (the quoted label cut to its width, then the spaces
// that fill the column) or the "label" and "label_base64" values of a JSON row, made
// once for each label seen: queues hold few distinct labels, each in many rows. Holds
// at most kMaxLabels labels; the rows of others are made as they come.
class RowPrinter::LabelCache {
public:
    struct Columns {
        std::string text;    // the text column, or the JSON "label" value
        std::string base64;  // the JSON "label_base64" value
    };

    // The columns of `label`, from `make` the first time; nullptr once the cache is full
    // (the caller makes them itself). `key` is the row's labelKey: rows of one key are
    // found without looking at the label's bytes.
    template <class Make>
    const Columns* find(std::string_view label, std::uint64_t key, const Make& make) {
        if (key == 0) {
            const std::int32_t found = entryOf(label, make);
            return found < 0 ? nullptr : &entries_[static_cast<std::size_t>(found)].columns;
        }
        const std::uint64_t serial = key >> 32;
        const std::size_t id = static_cast<std::size_t>(key & 0xFFFFFFFFu) - 1;
        if (serial != keySerial_) {
            keySerial_ = serial;
            byKey_.clear();
        }
        if (id < byKey_.size() && byKey_[id] >= 0) return &entries_[static_cast<std::size_t>(byKey_[id])].columns;
        const std::int32_t found = entryOf(label, make);
        if (found < 0) return nullptr;
        if (id >= byKey_.size()) byKey_.resize(id + 1, -1);
        byKey_[id] = found;
        return &entries_[static_cast<std::size_t>(found)].columns;
    }

private:
    static constexpr std::size_t kMaxLabels = 4096;
    static constexpr std::size_t kSlots = 2 * kMaxLabels;  // a power of two: never more than half full

    // The entry of `label` (made with `make` when new), or -1 when the cache is full.
    template <class Make>
    std::int32_t entryOf(std::string_view label, const Make& make) {
        const std::size_t hash = std::hash<std::string_view>{}(label);
        for (std::size_t slot = hash & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
            const std::int32_t at = slots_[slot];
            if (at < 0) {
                if (entries_.size() >= kMaxLabels) return -1;
                slots_[slot] = static_cast<std::int32_t>(entries_.size());
                Entry& e = entries_.emplace_back();
                e.hash = hash;
                e.label.assign(label);
                make(label, e.columns);
                return slots_[slot];
            }
            const Entry& e = entries_[static_cast<std::size_t>(at)];
            if (e.hash == hash && e.label == label) return at;
        }
    }

    struct Entry {
        Columns columns;
        std::size_t hash = 0;
        std::string label;
    };
    std::vector<Entry> entries_;
    std::uint64_t keySerial_ = 0;       // the reader whose keys byKey_ holds
    std::vector<std::int32_t> byKey_;   // per key: its entry, or -1
    std::vector<std::int32_t> slots_ = std::vector<std::int32_t>(kSlots, -1);
};

namespace {

// The text column of a label: quoted, cut to kLabelColumns with an ellipsis, padded
// with spaces to that width.
void makeLabelColumn(std::string_view label, std::string& column) {
    column.clear();
    appendQuotedText(column, label);
    std::size_t width = isAscii(column) ? column.size() : displayWidth(column);
    if (width > kLabelColumns) {
        column = fitToWidth(column, kLabelColumns);
        width = displayWidth(column);
    }
    if (width < kLabelColumns) column.append(kLabelColumns - width, ' ');
}

// The JSON values of a label, as JsonRecord::addLabel writes them.
void makeLabelJson(std::string_view label, std::string& text, std::string& base64Value) {
    text.clear();
    appendJsonString(text, label);
    base64Value = "null";
    if (!isValidUtf8(label)) {
        base64Value.clear();
        appendJsonString(base64Value, base64(reinterpret_cast<const unsigned char*>(label.data()), label.size()));
    }
}

}  // namespace

std::string_view messageProblem(const IndexEntry& entry, const RowHeaders& headers) {
    if (!headers.readable) {
        return damageKindName(headers.hasFrameHeader && !lengthHoldsMessageHeader(headers.frameLength)
                                  ? DamageKind::FrameTooShort
                                  : DamageKind::UnreadableFrame);
    }
    const std::optional<DamageKind> kind =
        readBackDamage(headers.frameLength, headers.bodyLength, entry.offset, headers.fileSize);
    return kind ? damageKindName(*kind) : std::string_view();
}

RowPrinter::RowPrinter(Console& console, const QStorage& storage, bool json, TimeStyle times)
    : console_(console), storage_(storage), reader_(storage), times_(times), json_(json),
      labels_(std::make_unique<LabelCache>()) {}

RowPrinter::~RowPrinter() {
    if (writer_) writer_->wait();
    if (used_ > 0) std::fwrite(pending_.data(), 1, used_, console_.out);
}

void RowPrinter::flush() {
    if (writer_) writer_->wait();
    if (used_ == 0) return;
    std::fwrite(pending_.data(), 1, used_, console_.out);
    used_ = 0;
}

void RowPrinter::handOff() {
    if (!streamKnown_ && used_ > 0) {
        streamKnown_ = true;
        if (isRegularFile(console_.out)) writer_ = std::make_unique<BlockWriter>(console_.out);
    }
    if (!writer_ || used_ == 0) {
        flush();
        return;
    }
    writer_->wait();
    pending_.swap(writing_);
    writer_->start(writing_.data(), used_);
    used_ = 0;
}

char* RowPrinter::room(std::size_t bytes) {
    if (pending_.size() - used_ < bytes) {
        handOff();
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
    return jsonOf(position, std::nullopt, e, h, fileNameFor(e.segment), messageProblem(e, h), false);
}

JsonRecord RowPrinter::jsonOf(std::optional<std::int64_t> jsonPosition, std::optional<std::int64_t> followed,
                              const IndexEntry& e, const RowHeaders& h, std::string_view file,
                              std::string_view problem, bool cachedLabel, std::string buffer, std::size_t keep) {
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
        const LabelCache::Columns* label =
            cachedLabel ? labels_->find(h.label, h.labelKey, [](std::string_view bytes, LabelCache::Columns& c) {
                makeLabelJson(bytes, c.text, c.base64);
            })
                        : nullptr;
        if (label != nullptr) {
            r.addRaw("label", label->text).addRaw("label_base64", label->base64);
        } else {
            r.addLabel(h.label);
        }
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
    if (json_ && jsonPosition && !followed && problem.empty() && addJson(*jsonPosition, e, h, file)) return problem;
    if (json_) {
        // Built in place after the rows gathered before it.
        if (pending_.size() - used_ < kJsonRoom) room(kJsonRoom);
        const std::size_t start = used_;
        JsonRecord record = jsonOf(jsonPosition, followed, e, h, file, problem, true, std::move(pending_), start);
        const std::size_t length = record.text().size();
        pending_ = std::move(record).release();
        used_ = start + length;
        commit(put(room(2), "}\n"));
        return problem;
    }
    addText(position, e, h, file, problem);
    return problem;
}

bool RowPrinter::addJson(std::int64_t position, const IndexEntry& e, const RowHeaders& h, std::string_view file) {
    const auto makeJson = [](std::string_view bytes, LabelCache::Columns& c) { makeLabelJson(bytes, c.text, c.base64); };
    const LabelCache::Columns* label = labels_->find(h.label, h.labelKey, makeJson);
    if (label == nullptr) return false;
    if (file.data() != fileJsonOf_.data() || file.size() != fileJsonOf_.size()) {
        fileJsonOf_ = file;
        fileJson_.clear();
        appendJsonString(fileJson_, file);
    }
    const std::string& time = times_.format(e.timestamp);
    // The bytes of jsonOf's record for a message that reads back: the fixed text (203
    // bytes), two ids (72) and six numbers of at most 20 characters (120), then the rest.
    const std::size_t most = 400 + time.size() + label->text.size() + label->base64.size() + fileJson_.size();
    char* p = room(most);
    p = put(p, R"({"v":1,"record":"message","position":)");
    p = putDecimal(p, position);
    p = put(p, R"(,"priority":)");
    p = putDecimal(p, std::int64_t{e.priority});
    p = put(p, R"(,"first_id":")");
    formatGuid(e.firstGuid.data(), p);
    p = put(p + kGuidTextSize, R"(","second_id":")");
    formatGuid(e.secondGuid.data(), p);
    p = put(p + kGuidTextSize, R"(","time":")");
    p = put(p, time);
    p = put(p, R"(","timestamp":)");
    p = putDecimal(p, std::int64_t{e.timestamp});
    p = put(p, R"(,"body_length":)");
    p = putDecimal(p, std::int64_t{static_cast<std::uint32_t>(reportedBodyLength(h.bodyLength))});
    p = put(p, R"(,"label":)");
    p = put(p, label->text);
    p = put(p, R"(,"label_base64":)");
    p = put(p, label->base64);
    p = put(p, R"(,"segment":)");
    p = putDecimal(p, std::int64_t{e.segment});
    p = put(p, R"(,"file":)");
    p = put(p, fileJson_);
    p = put(p, R"(,"offset":)");
    p = putDecimal(p, std::int64_t{e.offset});
    p = put(p, "," R"("readable":true,"problem":null})" "\n");
    commit(p);
    return true;
}

void RowPrinter::addText(std::string_view position, const IndexEntry& e, const RowHeaders& h, std::string_view file,
                         std::string_view problem) {
    // The bytes of "%-7s %4d  %s  %.*s  %-*s  %10s  %-24s  %-10s  %d%s\n".
    const std::string& time = times_.format(e.timestamp);
    // The label column, padded to its width.
    std::string_view labelColumn;
    if (h.readable) {
        const auto makeColumn = [](std::string_view bytes, LabelCache::Columns& c) { makeLabelColumn(bytes, c.text); };
        const LabelCache::Columns* cached = labels_->find(h.label, h.labelKey, makeColumn);
        if (cached != nullptr) {
            labelColumn = cached->text;
        } else {
            makeLabelColumn(h.label, label_);
            labelColumn = label_;
        }
    }
    const auto timeWidth = static_cast<std::size_t>(times_.width());
    // Every piece at its widest: the fixed ones (position and priority, two ids, a
    // length, an offset, the gaps, "  unreadable: ") in 192, the others as they are,
    // and a run of spaces reaching past the end.
    const std::size_t most = 192 + kSpaceRun + position.size() + std::max(time.size(), timeWidth) +
                             labelColumn.size() + kLabelColumns + std::max<std::size_t>(file.size(), 10) +
                             problem.size();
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
        p = put(p, labelColumn);
    } else {
        p = padLeft(p, "-", 10);
        p = put(p, "  ");
        p = padRight(p, "(unreadable)", 24);
    }
    p = put(p, "  ");
    p = padRight(p, file, 10);
    p = put(p, "  ");
    p = putDecimal(p, std::int64_t{e.offset});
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
