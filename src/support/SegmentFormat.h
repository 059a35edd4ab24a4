// On-disk layout of a segment file: a plain sequence of frames, each a 9-byte frame
// header, a 560-byte message header and the body. All integers are little-endian.
// The one place of every size, offset and the magic; every other file takes them from
// here (the message header's accessors in support/MessageHeader.h included).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/LittleEndian.h"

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

// Message header field offsets, within the 560-byte header, and field sizes.
namespace header {
inline constexpr std::size_t kGuidSize = 16;
inline constexpr std::size_t kLabelSize = 256;

inline constexpr std::size_t kPriority = 0;
inline constexpr std::size_t kFirstGuid = 1;
inline constexpr std::size_t kByte17 = 17;
inline constexpr std::size_t kSecondGuid = 18;
inline constexpr std::size_t kTimestamp = 34;
inline constexpr std::size_t kInt38 = 38;
inline constexpr std::size_t kByte42 = 42;
inline constexpr std::size_t kLabel = 43;
inline constexpr std::size_t kBytes299 = 299;
inline constexpr std::size_t kByte555 = 555;
inline constexpr std::size_t kBodyLength = 556;
static_assert(kFirstGuid + kGuidSize == kByte17 && kSecondGuid + kGuidSize == kTimestamp);
static_assert(kLabel + kLabelSize == kBytes299);
static_assert(kBodyLength + 4 == kMessageHeaderSize);
}  // namespace header

// A body length of -1 says that the header's body length was never set.
inline constexpr std::int32_t kNoBodyLength = -1;

static_assert(frame::kLength + 4 == kFrameHeaderSize);
static_assert(kIndexedHeaderSize == header::kByte42);  // priority .. int38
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
