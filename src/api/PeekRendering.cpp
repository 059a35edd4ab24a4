#include "api/PeekRendering.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ios>
#include <iomanip>
#include <string>

#include "support/LittleEndian.h"
#include "support/LocalTime.h"
#include "support/MemoryStream.h"
#include "storage/PeekedMessage.h"

namespace tavorne {

namespace {

static_assert(offsetof(PeekResult, firstGuidText) == 0 && sizeof(PeekResult{}.firstGuidText) == kGuidTextSize);
static_assert(sizeof(PeekResult{}.secondGuidText) == kGuidTextSize);
static_assert(sizeof(PeekResult{}.timeText) == kTimeTextSize);
static_assert(sizeof(PeekResult{}.labelText) == sizeof(PeekFields{}.labelText));
static_assert(sizeof(PeekResult{}.bodyLengthText) == sizeof(PeekFields{}.bodyLengthText));

// Puts a stream's format flags and fill back when it goes out of scope.
class FormatRestorer {
public:
    explicit FormatRestorer(std::ostream& out) : out_(out), flags_(out.flags()), fill_(out.fill()) {}
    ~FormatRestorer() {
        out_.flags(flags_);
        out_.fill(fill_);
    }
    FormatRestorer(const FormatRestorer&) = delete;
    FormatRestorer& operator=(const FormatRestorer&) = delete;

private:
    std::ostream& out_;
    std::ios_base::fmtflags flags_;
    char fill_;
};

// The two lower-case hexadecimal digits of every byte value: "00", "01", ..., "ff".
constexpr std::array<char, 512> kHexPairs = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t b = 0; b < 256; ++b) {
        pairs[2 * b] = kDigits[b >> 4];
        pairs[2 * b + 1] = kDigits[b & 0x0F];
    }
    return pairs;
}();

// Where the two digits of each guid byte go in the 36-character text. Groups 1 to 4 are
// little-endian numbers, so their last byte comes first (byte 3 at 0, byte 0 at 6);
// group 5 (bytes 10 to 15) is in stored order. Hyphens stand at 8, 13, 18 and 23.
constexpr std::array<std::size_t, 16> kDigitsAt = {6, 4, 2, 0, 11, 9, 16, 14, 21, 19, 24, 26, 28, 30, 32, 34};
constexpr std::array<std::size_t, 4> kHyphensAt = {8, 13, 18, 23};

}  // namespace

std::ostream& writeGuid(std::ostream& out, const unsigned char* guid) {
    FormatRestorer restore(out);
    out.fill('0');
    out.setf(std::ios_base::hex, std::ios_base::basefield);
    out << std::setw(8) << le::loadU32(guid) << '-';
    out << std::setw(4) << static_cast<unsigned>(le::loadU16(guid + 4)) << '-';
    out << std::setw(4) << static_cast<unsigned>(le::loadU16(guid + 6)) << '-';
    out << std::setw(4) << static_cast<unsigned>(le::loadU16(guid + 8)) << '-';
    for (std::size_t i = 10; i < 16; ++i) out << std::setw(2) << static_cast<unsigned>(guid[i]);
    return out;
}

void copyTimeText(const std::string& text, char* dst) noexcept {
    const std::size_t chars = std::min(text.size(), kTimeTextSize);
    std::memcpy(dst, text.data(), chars);
    std::memset(dst + chars, 0, kTimeTextSize - chars);
}

void formatGuid(const unsigned char* guid, char* dst) noexcept {
    for (std::size_t i = 0; i < 16; ++i) std::memcpy(dst + kDigitsAt[i], &kHexPairs[2 * std::size_t{guid[i]}], 2);
    for (const std::size_t at : kHyphensAt) dst[at] = '-';
}

std::int32_t reportedBodyLength(const Message& message) noexcept {
    const std::int32_t length = message.header.bodyLength();
    if (length != -1) return length;
    const MemoryStreamBuf& body = message.body.streamBuf();
    return body.validLength() - body.getPos();
}

std::int32_t reportedBodyLength(const MessageHeader& header) noexcept { return reportedBodyLength(header.bodyLength()); }

std::int32_t reportedBodyLength(std::int32_t storedBodyLength) noexcept {
    return storedBodyLength != format::kNoBodyLength ? storedBodyLength : 0;
}

std::int32_t reportedBodyLength(const PeekedMessage& message) noexcept {
    const std::int32_t length = message.header.bodyLength();
    return length != -1 ? length : message.bodyLength();
}

namespace {

// The fields of `header`, with `reportedLength` as the body length to show.
void renderHeaderFields(const MessageHeader& header, std::int32_t reportedLength, PeekFields& fields) {
    formatGuid(header.firstGuid(), fields.firstGuidText);
    formatGuid(header.secondGuid(), fields.secondGuidText);

    // Local time; a time that cannot be converted gives empty text, written as 14 NULs.
    if (!formatLocalTimeDigits(header.timestamp(), fields.timeText)) {
        copyTimeText(formatLocalTime(header.timestamp(), kTimeFormat), fields.timeText);
    }

    // "%u" of the body length, then a NUL.
    const auto length = static_cast<std::uint32_t>(reportedLength);
    char* const digitsEnd = std::to_chars(fields.bodyLengthText, fields.bodyLengthText + 10, length).ptr;
    *digitsEnd = '\0';
    fields.bodyLengthSize = static_cast<std::size_t>(digitsEnd - fields.bodyLengthText) + 1;

    // The label up to its first NUL (labelString() without the string), at most 255
    // characters, then a NUL.
    const unsigned char* const label = header.label();
    const void* const nul = std::memchr(label, 0, format::header::kLabelSize);
    const std::size_t stored = nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - label)
                                              : format::header::kLabelSize;
    const std::size_t labelChars = std::min(stored, sizeof fields.labelText - 1);
    std::memcpy(fields.labelText, label, labelChars);
    fields.labelText[labelChars] = '\0';
    fields.labelSize = labelChars + 1;
}

}  // namespace

void renderPeekFields(const Message& message, PeekFields& fields) {
    renderHeaderFields(message.header, reportedBodyLength(message), fields);
}

void renderPeekFields(const PeekedMessage& message, PeekFields& fields) {
    renderHeaderFields(message.header, reportedBodyLength(message), fields);
}

void writePeekResult(const PeekFields& fields, PeekResult& result) noexcept {
    std::memcpy(result.firstGuidText, fields.firstGuidText, kGuidTextSize);
    std::memcpy(result.timeText, fields.timeText, kTimeTextSize);
    std::memcpy(result.bodyLengthText, fields.bodyLengthText, fields.bodyLengthSize);
    std::memcpy(result.labelText, fields.labelText, fields.labelSize);
    std::memcpy(result.secondGuidText, fields.secondGuidText, kGuidTextSize);
}

}  // namespace tavorne
