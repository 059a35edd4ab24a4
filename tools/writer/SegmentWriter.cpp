/*
 * Encodes frames into one growing byte vector that holds a whole segment file. add() derives the
 * magic and the lengths unless the FrameSpec overrides them, which allows frames that contradict
 * themselves. The patching methods work on bytes already there, so they belong after the adds and
 * before writeTo().
 */
#include "writer/SegmentWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tavorne::writer {

namespace {

void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

// Counts up from the seed and wraps at 256: seed 254 gives 254, 255, 0, 1 and so on.
Guid makeGuid(std::uint8_t seed) {
    Guid g{};
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(seed + i);
    return g;
}

// The same size and seed give the same bytes. The unsigned arithmetic wraps by design, and the top
// byte is taken because the low bits of such a generator repeat after short cycles.
std::vector<std::uint8_t> makeBody(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> body(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : body) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return body;
}

// Pads to eight digits, so 12 gives "00000012.q"; a longer number is written in full, not cut.
std::string segmentFileName(std::int64_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08lld.q", static_cast<long long>(number));
    return buf;
}

void encodeFrameHeader(const FrameSpec& f, std::uint8_t* out) {
    putU32(out + format::frame::kMagic, f.magic.value_or(format::kMagic));
    out[format::frame::kRemoved] = f.removed;
    putU32(out + format::frame::kLength, static_cast<std::uint32_t>(
                        f.length.value_or(static_cast<std::int32_t>(kMessageHeaderBytes + f.body.size()))));
}

std::array<std::uint8_t, kMessageHeaderBytes> encodeHeader(const FrameSpec& f) {
    std::array<std::uint8_t, kMessageHeaderBytes> h{};
    namespace field = format::header;
    h[field::kPriority] = static_cast<std::uint8_t>(f.priority);
    std::copy(f.firstGuid.begin(), f.firstGuid.end(), h.begin() + field::kFirstGuid);
    h[field::kByte17] = static_cast<std::uint8_t>(f.byte17);
    std::copy(f.secondGuid.begin(), f.secondGuid.end(), h.begin() + field::kSecondGuid);
    putU32(h.data() + field::kTimestamp, static_cast<std::uint32_t>(f.timestamp));
    putU32(h.data() + field::kInt38, static_cast<std::uint32_t>(f.int38));
    h[field::kByte42] = f.byte42;
    if (f.rawLabel) {
        std::copy(f.rawLabel->begin(), f.rawLabel->end(), h.begin() + field::kLabel);
    } else {
        // A label longer than the field is cut; a shorter one is followed by the zeros h started
        // with.
        std::memcpy(h.data() + field::kLabel, f.label.data(), std::min<std::size_t>(f.label.size(), field::kLabelSize));
    }
    // Overridden separately from the frame's length, so the two can be made to disagree.
    putU32(h.data() + field::kBodyLength,
           static_cast<std::uint32_t>(f.bodyLength.value_or(static_cast<std::int32_t>(f.body.size()))));
    return h;
}

// Returns the offset where the frame starts, which is what later patches are worked out from.
std::size_t SegmentWriter::add(const FrameSpec& f) {
    const std::size_t at = bytes_.size();
    offsets_.push_back(at);
    std::uint8_t fh[kFrameHeaderBytes];
    encodeFrameHeader(f, fh);
    bytes_.insert(bytes_.end(), fh, fh + kFrameHeaderBytes);
    const auto h = encodeHeader(f);
    bytes_.insert(bytes_.end(), h.begin(), h.end());
    bytes_.insert(bytes_.end(), f.body.begin(), f.body.end());
    return at;
}

// Leaves offsets_ alone, so that list holds only frames that went through add().
std::size_t SegmentWriter::addRaw(const std::vector<std::uint8_t>& raw) {
    const std::size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return at;
}

void SegmentWriter::setByte(std::size_t offset, std::uint8_t value) { bytes_.at(offset) = value; }

// All four bytes must already exist; a patch never lengthens the segment.
void SegmentWriter::setU32(std::size_t offset, std::uint32_t value) {
    if (offset + 4 > bytes_.size()) throw std::out_of_range("setU32 past the end");
    putU32(bytes_.data() + offset, value);
}

// Only the low three bits of `bit` count, so 9 flips bit 1. An offset past the end throws
// std::out_of_range.
void SegmentWriter::flipBit(std::size_t offset, unsigned bit) {
    bytes_.at(offset) = static_cast<std::uint8_t>(bytes_.at(offset) ^ (1u << (bit & 7u)));
}

// Only shortens: a larger size does nothing. offsets_ keeps the entries of frames that were cut
// off.
void SegmentWriter::truncateTo(std::size_t size) {
    if (size < bytes_.size()) bytes_.resize(size);
}

void SegmentWriter::writeTo(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    out.close();
    // One check after closing catches a failed open, write or final flush, since the stream keeps
    // its error state.
    if (!out) {
        const std::u8string text = path.u8string();
        throw std::runtime_error("cannot write " + std::string(text.begin(), text.end()));
    }
}

}  // namespace tavorne::writer
