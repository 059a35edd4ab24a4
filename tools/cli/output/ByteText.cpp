/*
 * Turns raw bytes into text in several forms: quoted, escaped, dumped in hex and as base64.
 * Quoting and the check of a whole text both rest on utf8SequenceLength, which judges one sequence
 * at a time, so they agree on what counts as valid UTF-8. The hex forms share one digit table, and
 * a single test of printable ASCII decides which bytes are shown as they are. Nothing is kept
 * between calls: each result depends on the arguments alone.
 */
#include "ByteText.h"

namespace tavorne::cli {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char c) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

// `i` must lie inside `s`, as the first byte is read before any length is checked. That byte gives
// the length and the top bits, and each following byte adds six more: E2 82 AC starts as 2,
// becomes 0x82, then 0x20AC, and the result is 3.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2 and
    // need no check of their value further down.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as none, which also keeps the loop below
    // inside `s`.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char d = at(i + k);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3Fu);
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
        } else if (const std::size_t n = utf8SequenceLength(bytes, i); n > 0) {
            i += n;
        } else {
            return false;
        }
    }
    return true;
}

std::string quotedText(std::string_view bytes) {
    std::string out;
    appendQuotedText(out, bytes);
    return out;
}

void appendQuotedText(std::string& out, std::string_view bytes) {
    out += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char ch = bytes[i];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(bytes, i);
            // U+0080 to U+009F are valid UTF-8 but control characters. C2 then falls through to be
            // escaped, and the next round finds no sequence starting at the second byte and
            // escapes that too: C2 85 becomes \xc2\x85.
            const bool c1Control = n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
            if (n > 0 && !c1Control) {
                out.append(bytes.substr(i, n));
                // The loop's own ++i steps over the last byte of the sequence.
                i += n - 1;
                continue;
            }
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (printable(c)) {
            out += ch;
        } else {
            out += "\\x";
            appendHexByte(out, c);
        }
    }
    out += '"';
}

std::string escapedText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Doubling the backslash keeps a literal \x41 in the input apart from an escaped byte.
        // Bytes from 0x80 up are escaped one by one even when they form valid UTF-8, so the result
        // is pure ASCII.
        if (c == '\\') {
            out += "\\\\";
        } else if (printable(c) || c == '\n' || c == '\t') {
            out += ch;
        } else {
            out += "\\x";
            appendHexByte(out, c);
        }
    }
    return out;
}

std::string hexDump(const unsigned char* data, std::size_t size, std::int64_t firstOffset) {
    std::string out;
    for (std::size_t line = 0; line < size; line += 16) {
        const auto offset = static_cast<std::uint64_t>(firstOffset) + line;
        // Highest digit first: offset 0x1a0 is written as 000001a0.
        for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(offset >> shift) & 0xF];
        out += "  ";
        for (std::size_t i = 0; i < 16; ++i) {
            if (line + i < size) {
                appendHexByte(out, data[line + i]);
                out += ' ';
            } else {
                // A short last line is filled with blanks as wide as a byte and its space, so that
                // its bars stand under those of the lines above.
                out += "   ";
            }
            if (i == 7) out += ' ';
        }
        out += " |";
        for (std::size_t i = 0; i < 16 && line + i < size; ++i) {
            const unsigned char c = data[line + i];
            out += printable(c) ? static_cast<char>(c) : '.';
        }
        out += "|\n";
    }
    return out;
}

std::string hexBytes(const unsigned char* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) out += ' ';
        appendHexByte(out, data[i]);
    }
    return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give 8.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over fills two characters, the second ending in four zero bits: 4D gives TQ==.
    // Two bytes fill three characters: 4D 61 gives TWE=.
    if (size - i == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace tavorne::cli
