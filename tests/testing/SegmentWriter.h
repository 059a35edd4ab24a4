// The tests' writer of segment files: the project's segment writer (tools/writer), which
// builds frames byte by byte with exact headers and damages them at chosen bytes, plus
// what only tests need: seeded frames and temporary queue directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/SegmentWriter.h"

namespace tavorne::testing {

using writer::encodeHeader;
using writer::FrameSpec;
using writer::Guid;
using writer::makeBody;
using writer::makeGuid;
using writer::SegmentWriter;

// A live frame whose header fields, label and body all derive from `seed`, so that
// frames (and the index entries made from them) can be told apart field by field.
FrameSpec seededFrame(std::uint8_t seed, std::int8_t priority = 0, std::size_t bodySize = 0);
// The same frame flagged removed.
FrameSpec removedFrame(std::uint8_t seed, std::size_t bodySize = 0);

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
    static std::string segmentName(std::int64_t number) { return writer::segmentFileName(number); }
    // Writes segment `number` under its zero-filled name; returns the file's path.
    std::filesystem::path write(std::int64_t number, const SegmentWriter& segment) const;
    // Writes any file name (odd names, "5.q", "abc.q").
    std::filesystem::path writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::filesystem::path makeSubdir(const std::string& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace tavorne::testing
