// The writer of segment files: frames built byte by byte with exact headers, and
// damaged at chosen bytes afterwards when asked. The sample queue program, the tests,
// the benchmarks and the fuzz seeds all write queues with it; the library never writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/SegmentFormat.h"

namespace tavorne::writer {

using Guid = std::array<std::uint8_t, format::header::kGuidSize>;

// Everything one frame can hold. Defaults give a well-formed live frame with an empty
// body; the optional fields override what the writer would compute.
struct FrameSpec {
    std::int8_t priority = 0;
    Guid firstGuid{};
    std::int8_t byte17 = 0;
    Guid secondGuid{};
    std::int32_t timestamp = 0;
    std::int32_t int38 = 0;
    std::uint8_t byte42 = 0;
    std::string label;                      // written up to 256 bytes, NUL-padded
    std::optional<std::array<std::uint8_t, format::header::kLabelSize>> rawLabel;  // exact 256 label bytes
    std::vector<std::uint8_t> body;
    std::uint8_t removed = 0;

    std::optional<std::uint32_t> magic;      // default format::kMagic (0x514D7367)
    std::optional<std::int32_t> length;      // default 560 + body size
    std::optional<std::int32_t> bodyLength;  // default body size
};

// A guid whose 16 bytes are `seed`, `seed`+1, ... (distinct seeds, distinct guids).
Guid makeGuid(std::uint8_t seed);
// A body of `size` bytes with a pattern that depends on `seed`.
std::vector<std::uint8_t> makeBody(std::size_t size, std::uint32_t seed);

// The zero-filled file name of segment `number` ("00000012.q"; more digits in full).
std::string segmentFileName(std::int64_t number);

// The 9 frame header bytes and the 560 message header bytes a frame spec produces,
// as stored before the body.
inline constexpr std::size_t kFrameHeaderBytes = format::kFrameHeaderSize;
inline constexpr std::size_t kMessageHeaderBytes = format::kMessageHeaderSize;
void encodeFrameHeader(const FrameSpec& frame, std::uint8_t* out);
std::array<std::uint8_t, kMessageHeaderBytes> encodeHeader(const FrameSpec& frame);

// One segment file, built in memory.
class SegmentWriter {
public:
    // Appends a frame and returns the offset of its frame header. The bytes written
    // are exactly 9 + 560 + body size, whatever `length` claims.
    std::size_t add(const FrameSpec& frame);
    // Appends raw bytes (for frames cut short or trailing garbage).
    std::size_t addRaw(const std::vector<std::uint8_t>& bytes);

    // Damage at chosen bytes.
    void setByte(std::size_t offset, std::uint8_t value);
    void setU32(std::size_t offset, std::uint32_t value);  // little-endian
    void flipBit(std::size_t offset, unsigned bit);
    void truncateTo(std::size_t size);

    // Offsets within a frame that starts at `frameOffset`.
    static std::size_t magicAt(std::size_t frameOffset) { return frameOffset + format::frame::kMagic; }
    static std::size_t removedAt(std::size_t frameOffset) { return frameOffset + format::frame::kRemoved; }
    static std::size_t lengthAt(std::size_t frameOffset) { return frameOffset + format::frame::kLength; }
    static std::size_t headerAt(std::size_t frameOffset) { return frameOffset + format::kFrameHeaderSize; }
    static std::size_t labelAt(std::size_t frameOffset) { return headerAt(frameOffset) + format::header::kLabel; }
    static std::size_t bodyLengthAt(std::size_t frameOffset) { return headerAt(frameOffset) + format::header::kBodyLength; }
    static std::size_t bodyAt(std::size_t frameOffset) { return frameOffset + format::kFullHeaderSize; }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::size_t>& frameOffsets() const { return offsets_; }

    // Writes the file, replacing one that is there. Throws std::runtime_error when the
    // file cannot be written.
    void writeTo(const std::filesystem::path& path) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> offsets_;
};

}  // namespace tavorne::writer
