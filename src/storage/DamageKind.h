// Every kind of damage the system names, in one list: what the start-up scan's walk
// finds (DamageReporter.h), what the resynchroniser's chain rule breaks
// (SegmentResynchroniser.h), and what the tool finds when it reads a queue for people:
// segment files that do not open and messages that do not read back as hosts read
// them (FrameVerdict.h). Each kind has one stable lower-case name, shown in text and in
// JSON, and one sentence on what it means to the reader of the queue. The names are
// part of the tool's output: never change one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavorne {

enum class DamageKind : std::uint8_t {
    // Found by the scan's walk.
    BadMagic,              // a frame does not start with the magic; the walk ends
    ShortMessageHeader,    // fewer than 42 header bytes after a live frame header; the walk ends
    TruncatedFrameHeader,  // 1 to 8 bytes left where a frame header should be; the walk ends
    FrameBeyondEnd,        // a frame's length reaches past the end of the file
    BackwardLength,        // a length of -9 or less would send the walk backwards; the walk ends
    OffsetTooLarge,        // a frame starts beyond the largest 32-bit offset; the walk ends
    ReadError,             // the file could not be read; the walk ends
    // Found by the chain rule behind a damage (BadMagic, OffsetTooLarge and ReadError too).
    TruncatedFrame,        // fewer bytes left than a frame header (or its magic) needs
    LengthTooShort,        // a length below 560
    LengthBeyondEnd,       // the frame would end past the end of the file
    BodyLengthMismatch,    // the body length is neither the length less 560 nor -1
    BrokenChain,           // the next frame start is neither the end of the file nor the magic
    // Found by the tool.
    UnopenableSegment,     // a listed segment file that cannot be opened
    SegmentIsDirectory,    // a directory where a segment file should be
    FrameTooShort,         // a live frame's length is below 560
    BodyLengthNegative,    // a stored body length below -1
    BodyBeyondEnd,         // the body the header claims reaches past the end of the file
    BodyOverrunsFrame,     // the body the header claims runs past the end of its frame
    UnreadableFrame,       // the frame and message header cannot be read back
};

// The kind's stable name ("bad-magic", "short-message-header", ...).
const char* damageKindName(DamageKind kind) noexcept;
// The sentence on what it means ("damage" for a kind that has none of its own).
const char* damageKindMeaning(DamageKind kind) noexcept;
// The kind of that name, if there is one.
std::optional<DamageKind> damageKindNamed(std::string_view name) noexcept;

}  // namespace tavorne
