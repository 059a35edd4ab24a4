// One entry of the message index: the first 42 bytes of a message header, decoded,
// plus where the message's frame lives. Plain value, copied field by field.
//
// Beside those fields, in the bytes that would otherwise pad the entry to 60, each
// entry carries what the start-up scan saw of its frame (index/SeenFrame.h): a peek
// reads the frame back only while its frame length and stored body length are what
// the scan saw. An entry not built by the scan has seen nothing: no peek reads it.
#pragma once

#include <array>
#include <cstdint>

namespace tavorne {

struct IndexEntry {
    std::int32_t priority = 0;               // header byte 0, sign-extended; the sort key
    std::array<std::uint8_t, 16> firstGuid{};
    std::int32_t headerByte17 = 0;           // header byte 17, sign-extended
    std::array<std::uint8_t, 16> secondGuid{};
    std::int32_t timestamp = 0;
    std::int32_t headerInt38 = 0;
    std::int32_t segment = 0;                // segment number of the file holding the frame
    std::int32_t offset = 0;                 // offset of the frame header in that file
    std::uint8_t removed = 0;                // 0 in every entry the scan builds

    // What the scan saw of the frame, in SeenFrame's encoding: a 24-bit code for the
    // frame's length (little-endian; the default, 0x400000, says nothing was seen) and
    // the stored body length.
    std::array<std::uint8_t, 3> seenLengthCode{0x00, 0x00, 0x40};
    std::int32_t seenBodyLength = 0;

    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

static_assert(sizeof(IndexEntry) <= 64, "an index entry must fit in 64 bytes");

}  // namespace tavorne
