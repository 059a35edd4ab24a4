/*
 * Applies the chain rule to a segment file and walks its frames past damage. check() judges one
 * offset, find() hunts for the magic and hands each hit to check(), and resynchronise() takes
 * frames with check() until one fails, then lets find() choose where to go on. Both check() and
 * find() fetch through the same reader, so a view must not be used after the next fetch. The size
 * taken at construction bounds the walk and the search, and a negative one stands for an unknown
 * size.
 */
#include "inspect/SegmentResynchroniser.h"

#include <cstring>

#include "support/LittleEndian.h"

namespace tavorne {

namespace {

constexpr unsigned char kMagicBytes[4] = {0x67, 0x73, 0x4D, 0x51};
// The magic is stored little-endian, so the low byte 0x67 comes first in the file; this ties the
// byte array to the format's constant.
static_assert(format::kMagic == 0x514D7367u);
constexpr std::int64_t kMagicSize = 4;
constexpr std::int64_t kBodyLengthAt =
    static_cast<std::int64_t>(format::kFrameHeaderSize + format::header::kBodyLength);
constexpr std::int64_t kFullHeader = static_cast<std::int64_t>(format::kFullHeaderSize);

bool isMagic(const unsigned char* p) noexcept { return std::memcmp(p, kMagicBytes, sizeof kMagicBytes) == 0; }

// The first i with i + 4 <= n where the magic starts, or -1.
std::int64_t findMagic(const unsigned char* p, std::int64_t n) noexcept {
    std::int64_t i = 0;
    while (n - i >= kMagicSize) {
        // The count stops three bytes short of the end, so a hit has four bytes to compare. With n
        // = 10 and i = 0, seven positions are searched, and the last, 6, ends exactly at 10.
        const void* hit = std::memchr(p + i, kMagicBytes[0], static_cast<std::size_t>(n - i - kMagicSize + 1));
        if (hit == nullptr) return -1;
        i = static_cast<const unsigned char*>(hit) - p;
        if (isMagic(p + i)) return i;
        ++i;
    }
    return -1;
}

}  // namespace

std::optional<DamageKind> chainFaultKind(ChainFault fault) noexcept {
    switch (fault) {
        case ChainFault::None:
            return std::nullopt;
        case ChainFault::OffsetTooLarge:
            return DamageKind::OffsetTooLarge;
        case ChainFault::TruncatedFrame:
            return DamageKind::TruncatedFrame;
        case ChainFault::BadMagic:
            return DamageKind::BadMagic;
        case ChainFault::LengthTooShort:
            return DamageKind::LengthTooShort;
        case ChainFault::LengthBeyondEnd:
            return DamageKind::LengthBeyondEnd;
        case ChainFault::BodyLengthMismatch:
            return DamageKind::BodyLengthMismatch;
        case ChainFault::BrokenChain:
            return DamageKind::BrokenChain;
        case ChainFault::ReadError:
            return DamageKind::ReadError;
    }
    // Reached only by a value outside the enumerators; having no default case lets a compiler warn
    // when a new fault is not mapped.
    return std::nullopt;
}

const char* chainFaultName(ChainFault fault) noexcept {
    const std::optional<DamageKind> kind = chainFaultKind(fault);
    return kind ? damageKindName(*kind) : "none";
}

SegmentResynchroniser::SegmentResynchroniser(FileHandle& file, SegmentReader& reader) noexcept
    : file_(file), reader_(reader), size_(file.size()) {}

ChainFault SegmentResynchroniser::check(std::int64_t offset, ChainedFrame& frame) noexcept {
    using namespace format;
    if (size_ < 0 || offset < 0) return ChainFault::ReadError;
    if (offset > kMaxSegmentOffset) return ChainFault::OffsetTooLarge;
    const SegmentReader::View view = reader_.fetch(offset, SegmentReader::kMaxFetch);
    if (view.size < 0) return ChainFault::ReadError;
    if (view.size < kMagicSize) return ChainFault::TruncatedFrame;
    // The magic is judged before the header size: with 4 to 8 bytes left, wrong bytes give
    // BadMagic and a right magic gives TruncatedFrame.
    if (!isMagic(view.data)) return ChainFault::BadMagic;
    if (view.size < static_cast<std::int64_t>(kFrameHeaderSize)) return ChainFault::TruncatedFrame;
    const FrameHeader header = FrameHeader::decode(view.data);
    const std::int64_t length = header.length;
    if (length < static_cast<std::int64_t>(kMessageHeaderSize)) return ChainFault::LengthTooShort;
    // Summed in 64 bits, because a large offset plus a large length would overflow 32.
    const std::int64_t next = offset + static_cast<std::int64_t>(kFrameHeaderSize) + length;
    if (next > size_) return ChainFault::LengthBeyondEnd;
    // The file may have shrunk since its size was taken.
    if (view.size < kFullHeader) return ChainFault::TruncatedFrame;
    const std::int32_t bodyLength = le::loadI32(view.data + kBodyLengthAt);
    // A length of 660 needs a stored body length of 100, or -1 for one never set.
    if (bodyLength != format::kNoBodyLength &&
        static_cast<std::int64_t>(bodyLength) != length - static_cast<std::int64_t>(kMessageHeaderSize)) {
        return ChainFault::BodyLengthMismatch;
    }
    if (next != size_) {
        // One to three trailing bytes cannot hold a magic, so the chain is broken without a read.
        if (size_ - next < kMagicSize) return ChainFault::BrokenChain;
        // next - offset is the next frame's position within the view; all four bytes of its magic
        // must lie inside to be compared there.
        if (next - offset + kMagicSize <= view.size) {
            if (!isMagic(view.data + (next - offset))) return ChainFault::BrokenChain;
        } else {
            // Outside the window: one small read, so that the window stays where it is.
            unsigned char bytes[kMagicSize];
            const std::int64_t got = file_.readAt(next, bytes, sizeof bytes);
            if (got < 0) return ChainFault::ReadError;
            if (got < kMagicSize || !isMagic(bytes)) return ChainFault::BrokenChain;
        }
    }
    // The output is written only once every rule has passed, so a fault leaves the caller's frame
    // untouched.
    frame.offset = offset;
    frame.header = header;
    frame.bodyLength = bodyLength;
    return ChainFault::None;
}

SegmentResynchroniser::Search SegmentResynchroniser::find(std::int64_t from) noexcept {
    Search search;
    if (size_ < 0 || from < 0) {
        search.readError = true;
        return search;
    }
    std::int64_t at = from;
    // No frame can start where fewer than 569 bytes are left, nor beyond the largest offset.
    while (at <= format::kMaxSegmentOffset && size_ - at >= kFullHeader) {
        const SegmentReader::View view = reader_.fetch(at, SegmentReader::kMaxFetch);
        if (view.size < 0) {
            search.readError = true;
            return search;
        }
        const std::int64_t hit = findMagic(view.data, view.size);
        if (hit < 0) {
            // A short view reaches the end of the file; otherwise go on, keeping the last
            // three bytes, which may start a magic that the next view completes.
            if (view.size < static_cast<std::int64_t>(SegmentReader::kMaxFetch)) return search;
            // Stepping back three bytes matters when a view ends in 67 73 4D: the next view then
            // starts with them and sees the whole magic.
            at += view.size - (kMagicSize - 1);
            continue;
        }
        const std::int64_t candidate = at + hit;
        const ChainFault fault = check(candidate, search.frame);  // the view is stale from here
        if (fault == ChainFault::None) {
            search.found = true;
            return search;
        }
        if (fault == ChainFault::ReadError) {
            search.readError = true;
            return search;
        }
        // A rejected candidate's length cannot be relied on, so the search moves one byte only and
        // may find a real frame inside the range it claimed.
        at = candidate + 1;
    }
    return search;
}

ResyncTotals SegmentResynchroniser::resynchronise(std::int64_t from, ResyncSink* sink) {
    ResyncTotals totals;
    if (size_ < 0) {
        totals.readError = true;
        return totals;
    }
    const auto take = [&](const ChainedFrame& frame) {
        ++totals.frames;
        if (frame.live()) {
            ++totals.liveFrames;
            totals.liveBytes += frame.size();
        }
        if (sink != nullptr) sink->frame(frame);
    };
    const auto skip = [&](std::int64_t start, std::int64_t end, ChainFault why) {
        ++totals.skippedRegions;
        totals.skippedBytes += end - start;
        if (sink != nullptr) sink->skipped(start, end - start, why);
    };

    std::int64_t at = from < 0 ? 0 : from;
    while (at < size_) {
        ChainedFrame frame;
        const ChainFault fault = check(at, frame);
        if (fault == ChainFault::None) {
            take(frame);
            // An accepted frame is at least 569 bytes long, so the walk moves forward each time.
            at = frame.end();
            continue;
        }
        if (fault == ChainFault::ReadError) {
            totals.readError = true;
            // After a failed read the rest of the file becomes one skipped region, which keeps the
            // byte count complete.
            skip(at, size_, fault);
            break;
        }
        const Search search = find(at + 1);
        if (search.readError) {
            totals.readError = true;
            // The region keeps the fault found at its start; that the search itself failed shows
            // only in totals.readError.
            skip(at, size_, fault);
            break;
        }
        // With a fault at 1000 and the next accepted frame at 1800, the sink gets a skip of 800
        // bytes from 1000, then that frame, which find() has already checked.
        const std::int64_t resumeAt = search.found ? search.frame.offset : size_;
        skip(at, resumeAt, fault);
        if (!search.found) break;
        take(search.frame);
        at = search.frame.end();
    }
    return totals;
}

}  // namespace tavorne
