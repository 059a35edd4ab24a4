// The shared writer of segment files for tests, benchmarks, fuzz seeds and the sample
// queue. It builds frames byte by byte with exact headers and can damage them at
// chosen bytes afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavorne::testing {

using Guid = std::array<std::uint8_t, 16>;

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
    std::optional<std::array<std::uint8_t, 256>> rawLabel;  // exact 256 label bytes
    std::vector<std::uint8_t> body;
    std::uint8_t removed = 0;

    std::optional<std::uint32_t> magic;      // default 0x514D7367
    std::optional<std::int32_t> length;      // default 560 + body size
    std::optional<std::int32_t> bodyLength;  // default body size
};

// A guid whose 16 bytes are `seed`, `seed`+1, ... (distinct seeds, distinct guids).
Guid makeGuid(std::uint8_t seed);
// A body of `size` bytes with a pattern that depends on `seed`.
std::vector<std::uint8_t> makeBody(std::size_t size, std::uint32_t seed);
// A live frame whose header fields, label and body all derive from `seed`, so that
// frames (and the index entries made from them) can be told apart field by field.
FrameSpec seededFrame(std::uint8_t seed, std::int8_t priority = 0, std::size_t bodySize = 0);
// The same frame flagged removed.
FrameSpec removedFrame(std::uint8_t seed, std::size_t bodySize = 0);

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
    static std::size_t magicAt(std::size_t frameOffset) { return frameOffset; }
    static std::size_t removedAt(std::size_t frameOffset) { return frameOffset + 4; }
    static std::size_t lengthAt(std::size_t frameOffset) { return frameOffset + 5; }
    static std::size_t headerAt(std::size_t frameOffset) { return frameOffset + 9; }
    static std::size_t bodyLengthAt(std::size_t frameOffset) { return frameOffset + 9 + 556; }
    static std::size_t bodyAt(std::size_t frameOffset) { return frameOffset + 569; }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::size_t>& frameOffsets() const { return offsets_; }

    void writeTo(const std::filesystem::path& path) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> offsets_;
};

// The 560 header bytes a frame spec produces (as stored, before the body).
std::array<std::uint8_t, 560> encodeHeader(const FrameSpec& frame);

// A fresh queue directory under the system's temporary directory, removed (with
// everything in it) when the object goes away.
// Writes `count` bytes at `offset` of the file at `path`, creating it (empty) when it
// does not exist; bytes before `offset` that the file does not yet hold read as zero
// (a sparse gap where the file system allows). False when the file cannot be written.
bool writeBytesAt(const std::filesystem::path& path, std::int64_t offset, const void* bytes, std::size_t count);

class QueueDir {
public:
    QueueDir();
    ~QueueDir();
    QueueDir(const QueueDir&) = delete;
    QueueDir& operator=(const QueueDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // The zero-filled name of segment `number` ("00000012.q").
    static std::string segmentName(std::int64_t number);
    // Writes segment `number` under its zero-filled name; returns the file's path.
    std::filesystem::path write(std::int64_t number, const SegmentWriter& segment) const;
    // Writes any file name (odd names, "5.q", "abc.q").
    std::filesystem::path writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::filesystem::path makeSubdir(const std::string& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace tavorne::testing
