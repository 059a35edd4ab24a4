// On-disk layout of a segment file: a plain sequence of frames, each a 9-byte frame
// header, a 560-byte message header and the body. All integers are little-endian.
// Every other file takes sizes, offsets and the magic from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/LittleEndian.h"
#include "support/MessageHeader.h"

namespace tavorne::format {

inline constexpr std::uint32_t kMagic = 0x514D7367u;  // bytes 67 73 4D 51
inline constexpr std::size_t kFrameHeaderSize = 9;
inline constexpr std::size_t kMessageHeaderSize = 560;
inline constexpr std::size_t kIndexedHeaderSize = 42;  // priority .. int38: what the scan reads
inline constexpr std::size_t kFramePrefixSize = kFrameHeaderSize + kIndexedHeaderSize;       // 51
inline constexpr std::size_t kFullHeaderSize = kFrameHeaderSize + kMessageHeaderSize;        // 569
inline constexpr std::int64_t kMaxSegmentOffset = 2147483647;  // offsets are signed 32-bit

// Frame header field offsets.
namespace frame {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kRemoved = 4;
inline constexpr std::size_t kLength = 5;
}  // namespace frame

// Message header field offsets and field sizes are those of MessageHeader
// (support/MessageHeader.h).
static_assert(kMessageHeaderSize == MessageHeader::kSize);
static_assert(frame::kLength + 4 == kFrameHeaderSize);
static_assert(kIndexedHeaderSize == MessageHeader::kByte42);  // priority .. int38
static_assert(kFullHeaderSize == 569 && kFramePrefixSize == 51);

// The 9-byte frame header, decoded.
struct FrameHeader {
    std::uint32_t magic = 0;
    std::uint8_t removed = 0;
    std::int32_t length = 0;  // bytes after the frame header: 560 + body

    static FrameHeader decode(const unsigned char* p) noexcept {
        FrameHeader h;
        h.magic = le::loadU32(p + frame::kMagic);
        h.removed = p[frame::kRemoved];
        h.length = le::loadI32(p + frame::kLength);
        return h;
    }
};

}  // namespace tavorne::format
