// What the start-up scan saw of one indexed message's frame: the frame header's length
// and the message header's stored body length, or that the file ended before the body
// length. A peek compares the frame it reads back with it and reads only a frame that
// still holds both values, so that within one open no peek copies more body bytes
// than the body length the message had when it was indexed: a buffer sized from any
// earlier peek of the same position always fits. A frame that holds other values has
// changed since the scan, and its peek fails as for a file that shrank.
//
// Kept in the index entry in 7 bytes (IndexEntry::seenLengthCode, seenBodyLength): the
// body length exactly, and the frame length as its distance from 560 + the body length
// (0 for every frame written whole; counted modulo 2^32), exact while that distance lies
// within +-kMaxExactDistance. A frame whose distance lies beyond that (its stored body length
// disagrees with its frame by more than 4 MiB) keeps the low 23 bits of its frame
// length instead: it matches a frame with the same body length, a distance also beyond
// that range and the same low 23 bits. Every body length is therefore compared
// exactly, and every frame length but those of such frames too.
//
// Plain value; no state beyond the entry's bytes.
#pragma once

#include <cstdint>

#include "index/IndexEntry.h"
#include "support/SegmentFormat.h"

namespace tavorne {

class SeenFrame {
public:
    static constexpr std::int64_t kMaxExactDistance = (std::int64_t{1} << 22) - 1;

    // Nothing seen: matches no frame (the value of an entry not built by the scan).
    constexpr SeenFrame() noexcept = default;

    // A frame whose header holds `frameLength` and whose message header stores
    // `bodyLength`.
    static constexpr SeenFrame of(std::int32_t frameLength, std::int32_t bodyLength) noexcept {
        const std::uint32_t distance = distanceOf(frameLength, bodyLength);
        const std::uint32_t code = isExact(distance) ? distance & kLowBits
                                                     : kLoose | (static_cast<std::uint32_t>(frameLength) & kLowBits);
        return SeenFrame(code, bodyLength);
    }
    // A frame that the file ended inside before the stored body length: matches no frame
    // (a frame read back whole has changed since, and a short one does not read).
    static constexpr SeenFrame cutBeforeBodyLength() noexcept { return SeenFrame(); }

    // True when a frame read back with these values is the frame the scan saw.
    constexpr bool matches(std::int32_t frameLength, std::int32_t bodyLength) const noexcept {
        if (code_ == kNothing || bodyLength != bodyLength_) return false;
        const std::uint32_t distance = distanceOf(frameLength, bodyLength);
        if ((code_ & kLoose) == 0) return isExact(distance) && (distance & kLowBits) == code_;
        return !isExact(distance) && (static_cast<std::uint32_t>(frameLength) & kLowBits) == (code_ & kLowBits);
    }

    bool seen() const noexcept { return code_ != kNothing; }
    // The stored body length the scan saw (0 when nothing was seen).
    std::int32_t bodyLength() const noexcept { return bodyLength_; }

    static SeenFrame from(const IndexEntry& entry) noexcept {
        const auto& c = entry.seenLengthCode;
        return SeenFrame(static_cast<std::uint32_t>(c[0]) | (static_cast<std::uint32_t>(c[1]) << 8) |
                             (static_cast<std::uint32_t>(c[2]) << 16),
                         entry.seenBodyLength);
    }
    void storeIn(IndexEntry& entry) const noexcept {
        entry.seenLengthCode = {static_cast<std::uint8_t>(code_), static_cast<std::uint8_t>(code_ >> 8),
                                static_cast<std::uint8_t>(code_ >> 16)};
        entry.seenBodyLength = bodyLength_;
    }

    friend constexpr bool operator==(const SeenFrame&, const SeenFrame&) = default;

private:
    static constexpr std::uint32_t kLowBits = 0x7FFFFF;  // 23 bits
    static constexpr std::uint32_t kLoose = 0x800000;    // the frame length's low bits follow
    static constexpr std::uint32_t kNothing = 0x400000;  // -2^22 in 23 bits: no exact distance

    constexpr SeenFrame(std::uint32_t code, std::int32_t bodyLength) noexcept : code_(code), bodyLength_(bodyLength) {}

    // The distance counted modulo 2^32: with the body length compared exactly, equal
    // distances mean equal frame lengths all the same, and the sum never overflows.
    static constexpr std::uint32_t distanceOf(std::int32_t frameLength, std::int32_t bodyLength) noexcept {
        return static_cast<std::uint32_t>(frameLength) - static_cast<std::uint32_t>(format::kMessageHeaderSize) -
               static_cast<std::uint32_t>(bodyLength);
    }
    // Within +-kMaxExactDistance, read as a signed number.
    static constexpr bool isExact(std::uint32_t distance) noexcept {
        return distance + static_cast<std::uint32_t>(kMaxExactDistance) <= 2 * static_cast<std::uint32_t>(kMaxExactDistance);
    }

    std::uint32_t code_ = kNothing;
    std::int32_t bodyLength_ = 0;
};

static_assert(!SeenFrame().matches(560, 0));
static_assert(SeenFrame::of(560, 0).matches(560, 0) && !SeenFrame::of(560, 0).matches(561, 0));

}  // namespace tavorne
