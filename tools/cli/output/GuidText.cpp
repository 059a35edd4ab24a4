/*
 * Converts guids between their 16 stored bytes and their 36-character text. Writing goes through
 * the library's writeGuid into a stream over a fixed buffer, rewound for each guid; parsing is
 * done here digit by digit, puts the bytes back in stored order and gives none for text in another
 * form.
 */
#include "GuidText.h"

#include "api/PeekRendering.h"

namespace tavorne::cli {

GuidFormatter::GuidFormatter() : out_(&buf_) {}

std::string_view GuidFormatter::format(const unsigned char* guid) {
    buf_.reset();
    // An error state left by an earlier write would keep the stream from writing this guid.
    out_.clear();
    writeGuid(out_, guid);
    return buf_.text();
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The number written by `digits` hex digits at `text[at]`, or none.
std::optional<std::uint64_t> hexNumber(std::string_view text, std::size_t at, std::size_t digits) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = hexValue(text[at + i]);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    return v;
}

}  // namespace

std::optional<GuidBytes> parseGuidText(std::string_view text) {
    // The length is tested first: the reads here and below, up to text[35], rely on it.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    GuidBytes g{};
    // Groups 1 to 4 are little-endian numbers of 4, 2, 2 and 2 bytes.
    struct Group {
        std::size_t at, digits, firstByte;
    };
    constexpr Group kGroups[] = {{0, 8, 0}, {9, 4, 4}, {14, 4, 6}, {19, 4, 8}};
    for (const Group& group : kGroups) {
        const auto v = hexNumber(text, group.at, group.digits);
        if (!v) return std::nullopt;
        for (std::size_t b = 0; b < group.digits / 2; ++b) {
            // Lowest byte first: the digits 00112233 are stored as 33 22 11 00.
            g[group.firstByte + b] = static_cast<std::uint8_t>(*v >> (8 * b));
        }
    }
    // Group 5: bytes 10 to 15 in stored order.
    for (std::size_t b = 0; b < 6; ++b) {
        const auto v = hexNumber(text, 24 + 2 * b, 2);
        if (!v) return std::nullopt;
        g[10 + b] = static_cast<std::uint8_t>(*v);
    }
    return g;
}

}  // namespace tavorne::cli
