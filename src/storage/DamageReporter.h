// How the start-up scan tells what it found wrong in a segment file. The scan decides
// what ends a walk; a reporter only decides how the finding is shown.
#pragma once

#include <cstdint>
#include <string>

namespace tavorne {

enum class DamageKind : std::uint8_t {
    BadMagic,              // a frame does not start with the magic; the walk ends
    ShortMessageHeader,    // fewer than 42 header bytes after a live frame header; the walk ends
    TruncatedFrameHeader,  // 1 to 8 bytes left where a frame header should be; the walk ends
    FrameBeyondEnd,        // a frame's length reaches past the end of the file
    BackwardLength,        // a length of -9 or less would send the walk backwards; the walk ends
    OffsetTooLarge,        // a frame starts beyond the largest 32-bit offset; the walk ends
    ReadError,             // the file could not be read; the walk ends
};

// Stable lower-case name of a kind ("bad-magic", "short-message-header", ...).
const char* damageKindName(DamageKind kind) noexcept;

struct Damage {
    const std::string& path;  // the segment file as opened
    std::int32_t segment;     // its number
    std::int64_t offset;      // start of the frame concerned
    DamageKind kind;
};

class DamageReporter {
public:
    virtual ~DamageReporter() = default;
    virtual void report(const Damage& damage) = 0;
    // Called after each file and now and then during a long file; default: nothing.
    virtual void progress(std::int64_t filesScanned, std::int64_t framesScanned) {
        (void)filesScanned;
        (void)framesScanned;
    }
};

// The library's own reporter: "error:try to sync  until another message is found..."
// for a bad magic and "error:failed to read message header!" for a short header, each
// a line of its own on standard output, flushed. Every other kind is silent.
class StandardOutputReporter final : public DamageReporter {
public:
    void report(const Damage& damage) override;
};

// The one reporter of that kind that the library's storages use.
DamageReporter& standardOutputReporter();

}  // namespace tavorne
