// Human-readable renderings of raw bytes: quoted labels, hex dumps and base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavorne::cli {

// `bytes` in double quotes, printable ASCII and valid UTF-8 sequences of characters
// beyond ASCII as they are; '"' and '\\' escaped with a backslash, \n, \t and \r as
// such, every other byte (control characters, C1 controls included, and bytes outside
// UTF-8) as \xNN. One line,
// whatever the bytes.
std::string quotedText(std::string_view bytes);
// The same appended to `out`.
void appendQuotedText(std::string& out, std::string_view bytes);

// Length of the valid UTF-8 sequence of a character beyond ASCII that starts at
// `s[i]` (2 to 4), or 0 when none starts there (overlong forms, surrogates and values
// above U+10FFFF are not valid).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// Whether all of `bytes` is valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// `bytes` as text: printable ASCII, newline and tab as is; every other byte as \xNN
// and a backslash as "\\".
std::string escapedText(std::string_view bytes);

// Lines of 16 bytes: the offset (8 hex digits, counted from `firstOffset`), the bytes
// in hex in two groups of 8, and the printable characters between bars ('.' for the
// others). Every line ends with '\n'; no bytes give no lines.
std::string hexDump(const unsigned char* data, std::size_t size, std::int64_t firstOffset = 0);

// The bytes as space-separated pairs of hex digits ("67 73 4d 51").
std::string hexBytes(const unsigned char* data, std::size_t size);

// Standard base64 (RFC 4648, with '=' padding), one line.
std::string base64(const unsigned char* data, std::size_t size);

}  // namespace tavorne::cli
