/*
 * Measures text in terminal columns and shortens it to fit. Both public functions walk the text
 * through unitAt, which takes one escape, one UTF-8 character or one single byte at a time, so
 * measuring and cutting agree on where a piece ends and how wide it is. A character beyond ASCII
 * is decoded to its code and looked up in two range tables, zero width first, then wide; one found
 * in neither takes one column.
 */
#include "DisplayWidth.h"

#include <cstdint>

#include "ByteText.h"

namespace tavorne::cli {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Characters that take no column: combining marks, zero-width spaces and joiners,
// variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Characters that take two columns: East Asian wide and fullwidth, emoji.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// A code that falls between two ranges is settled at the start of the later one: 0x0400 passes
// 0x0300 to 0x036F and stops at 0x0483. A new range has to go in at its sorted place, or the early
// return hides it.
template <std::size_t N>
bool within(char32_t c, const Range (&ranges)[N]) noexcept {
    for (const Range& r : ranges) {
        if (c < r.first) return false;  // the tables are in ascending order
        if (c <= r.last) return true;
    }
    return false;
}

// `n` must be what utf8SequenceLength returned for the same `i`, and not 0: the bytes are not
// checked again, and an `n` other than 2 or 3 is read as four bytes.
char32_t decode(std::string_view s, std::size_t i, std::size_t n) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    if (n == 2) return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    if (n == 3) return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
}

bool isHex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The unit of text at s[i] that is never cut: its length in bytes and its columns.
struct Unit {
    std::size_t bytes;
    std::size_t columns;
};

// A unit is at least one byte long, which is what makes the callers' loops end.
Unit unitAt(std::string_view s, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(s[i]);
    // An escape is as wide as it is long. Taking a doubled backslash as one unit keeps its second
    // half from being read as the start of another escape: in \\x41 the unit is the two
    // backslashes, and x41 is plain text.
    if (c == '\\' && i + 1 < s.size()) {
        if (s[i + 1] == 'x' && i + 3 < s.size() && isHex(s[i + 2]) && isHex(s[i + 3])) return {4, 4};
        return {2, 2};
    }
    if (c >= 0x80) {
        const std::size_t n = utf8SequenceLength(s, i);
        if (n == 0) return {1, 1};
        const char32_t code = decode(s, i, n);
        if (within(code, kZeroWidth)) return {n, 0};
        return {n, within(code, kWide) ? std::size_t{2} : std::size_t{1}};
    }
    return {1, 1};
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Unit u = unitAt(text, i);
        columns += u.columns;
        i += u.bytes;
    }
    return columns;
}

std::string fitToWidth(std::string_view text, std::size_t columns) {
    if (displayWidth(text) <= columns) return std::string(text);
    // No column is left even for the ellipsis. Past this point `columns` - 1 cannot wrap around.
    if (columns == 0) return {};
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const Unit u = unitAt(text, i);
        // One column is held back for the ellipsis. A wide character that does not fit whole is
        // left out, so the result can be narrower than asked: a letter and two wide characters cut
        // to 3 columns leave the letter and the ellipsis, 2 columns.
        if (used + u.columns > columns - 1) break;
        used += u.columns;
        i += u.bytes;
    }
    // Marks that take no column stay with the character before them.
    while (i < text.size()) {
        const Unit u = unitAt(text, i);
        if (u.columns != 0) break;
        i += u.bytes;
    }
    std::string out(text.substr(0, i));
    // U+2026 in UTF-8, which takes one column by the tables above.
    out += "\xE2\x80\xA6";
    return out;
}

}  // namespace tavorne::cli
