// Rendering a peeked message as the text fields of the caller's PeekResult: the guid
// text, the time text, the label and body-length texts.
//
// Everything is rendered into a staging record (PeekFields) first; the caller's record
// is written only afterwards, and then only at the bytes of the text fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "support/Message.h"
#include "storage/PeekedMessage.h"
#include "tavorne/tavorne.h"

namespace tavorne {

inline constexpr std::size_t kGuidTextSize = 36;
inline constexpr std::size_t kTimeTextSize = 14;
inline constexpr const char* kTimeFormat = "%Y%m%d%H%M%S";

// Writes the 36-character text of the 16 bytes at `guid` to `out` and returns `out`:
// five groups of hexadecimal digits joined by '-', zero-filled to 8, 4, 4, 4 and 12
// digits. Groups 1 to 4 are little-endian numbers (bytes 0-3, 4-5, 6-7, 8-9: the
// digits of byte 9 come before those of byte 8); group 5 is bytes 10 to 15 in stored
// order. For the call the stream is set to hexadecimal with the fill '0'; its previous
// format flags and fill are restored afterwards. Its other flags stay in force
// (uppercase gives upper-case digits); a fresh stream gives lower case.
std::ostream& writeGuid(std::ostream& out, const unsigned char* guid);

// The same 36 characters as writeGuid on a freshly constructed stream (lower-case
// digits), written straight to `dst` without a stream. The peek renders with this.
void formatGuid(const unsigned char* guid, char* dst) noexcept;

// The text fields of one PeekResult, rendered but not yet written to the caller.
struct PeekFields {
    char firstGuidText[kGuidTextSize];
    char secondGuidText[kGuidTextSize];
    // Exactly 14 characters; all 14 are NUL when the time cannot be converted.
    char timeText[kTimeTextSize];
    // The label then one NUL; labelSize counts the NUL (1 to 256). A stored label with
    // no NUL in its 256 bytes is cut to 255 characters.
    char labelText[256];
    std::size_t labelSize;
    // "%u" of the body length then one NUL; bodyLengthSize counts the NUL (2 to 11).
    char bodyLengthText[11];
    std::size_t bodyLengthSize;
};

// Copies local-time text into the 14 bytes of a time field: exactly 14 characters, and
// when the text is shorter (empty: the time could not be converted) NULs fill the rest,
// so the field never shows stale bytes.
void copyTimeText(const std::string& text, char* dst) noexcept;

// The body length that bodyLengthText reports: the header's bodyLength, or, when that is
// -1, the unread bytes of the body stream (validLength - getPos).
std::int32_t reportedBodyLength(const Message& message) noexcept;
// The same for a PeekedMessage: its bodyLength() stands for validLength - getPos.
std::int32_t reportedBodyLength(const PeekedMessage& message) noexcept;
// What a peek without the body reports for `header`: bodyLength, or 0 when that is -1
// (no body was read, so no byte of the body stream is unread).
std::int32_t reportedBodyLength(const MessageHeader& header) noexcept;
// The same from the header's stored bodyLength alone.
std::int32_t reportedBodyLength(std::int32_t storedBodyLength) noexcept;

// Renders the header of `message` into `fields`: both guid texts (formatGuid, the
// bytes that writeGuid gives on a fresh stream), the time as local time
// "%Y%m%d%H%M%S" (thread-safe), the body length and the label. Throws std::bad_alloc
// when memory runs out; nothing else fails.
void renderPeekFields(const Message& message, PeekFields& fields);
// The same for a PeekedMessage, which is what the peek renders from.
void renderPeekFields(const PeekedMessage& message, PeekFields& fields);

// Copies the rendered bytes into `result`: offsets 0-35, 38 up to and including the
// label's NUL, 294-307, 573-608 and 610 up to and including the body length's NUL. No
// other byte of `result` is written.
void writePeekResult(const PeekFields& fields, PeekResult& result) noexcept;

}  // namespace tavorne
