/*
 * Turns raw bytes into text that is fit for a terminal or a record: quoted or escaped strings, a
 * hex dump, spaced hex pairs and Base64. The functions keep no state; each builds its result in a
 * new string. The hex forms and the \x escapes share one helper for their lowercase digits. One
 * ASCII range test, independent of the locale, decides what may appear as itself, so the bytes of
 * a UTF-8 character outside ASCII are escaped or dotted one by one.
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

std::string quotedText(std::string_view bytes) {
    std::string out = "\"";
    for (const char ch : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xE9 would be negative and
        // index outside the digit table.
        const auto c = static_cast<unsigned char>(ch);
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
    return out;
}

std::string escapedText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Doubling the backslash keeps a literal \x41 in the data apart from an escape made here.
        // Newline and tab pass through to keep the layout, while a carriage return becomes \x0d.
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
        // Eight digits show the low 32 bits of the offset: firstOffset 569 on the second line
        // gives 585, printed as 00000249.
        for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(offset >> shift) & 0xF];
        out += "  ";
        for (std::size_t i = 0; i < 16; ++i) {
            if (line + i < size) {
                appendHexByte(out, data[line + i]);
                out += ' ';
            } else {
                // Three blanks replace a missing byte, so the text column of a short last line
                // stays aligned.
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
    // Each started group of three bytes takes four characters: size 4 gives (4 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: 4D 61 6E gives 19, 22, 5, 46,
        // which is "TWFu".
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size - i == 1) {
        // One leftover byte fills two characters, its low bits padded with zeros: 4D gives "TQ==".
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
