#include "inspect/HeaderWalk.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <cstring>
#include <new>

#include "storage/FrameReader.h"
#include "storage/SegmentReader.h"
#include "support/FileHandle.h"
#include "support/LittleEndian.h"

namespace tavorne {

namespace {

constexpr std::size_t kBits = 64;

// Shared label slots: twice as many as labels, so that a search ends soon.
constexpr std::size_t kSlots = 2 * HeaderWalk::kMaxSharedLabels;  // a power of two
static_assert((kSlots & (kSlots - 1)) == 0);

// Walks made so far in this process, to tell their label keys apart.
std::atomic<std::uint64_t> gWalks{0};

}  // namespace

HeaderWalk::HeaderWalk(const QStorage& storage)
    : storage_(storage),
      serial_(++gWalks),
      selected_((static_cast<std::size_t>(storage.index().count()) + kBits - 1) / kBits, 0) {}

void HeaderWalk::select(std::int32_t position) {
    const std::uint32_t arrival = storage_.index().arrivalAt(position);
    selected_[arrival / kBits] |= std::uint64_t{1} << (arrival % kBits);
}

std::size_t HeaderWalk::rankOf(std::uint32_t arrival) const noexcept {
    if (everyOne_) return arrival;
    const std::uint64_t below = (std::uint64_t{1} << (arrival % kBits)) - 1;
    return rankBefore_[arrival / kBits] + static_cast<std::size_t>(std::popcount(selected_[arrival / kBits] & below));
}

void HeaderWalk::keepLabel(Record& r, const unsigned char* label, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(label), size);
    const std::size_t hash = std::hash<std::string_view>{}(bytes);
    if (sharedSlots_.empty()) sharedSlots_.assign(kSlots, -1);
    for (std::size_t slot = hash & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
        const std::int32_t at = sharedSlots_[slot];
        if (at >= 0) {
            const SharedLabel& l = shared_[static_cast<std::size_t>(at)];
            if (l.hash != hash || l.size != size ||
                std::memcmp(labels_.data() + l.at, label, size) != 0) {
                continue;
            }
            r.flags |= kShared;
            r.labelAt = static_cast<std::uint32_t>(at);
            r.labelSize = static_cast<std::uint16_t>(size);
            return;
        }
        // Not kept yet: shared while there is room for it, else kept with the message.
        const std::uint64_t offset = labels_.size();
        if (offset >> 40 != 0 || !labels_.append(label, size)) throw std::bad_alloc();
        r.labelSize = static_cast<std::uint16_t>(size);
        if (shared_.size() < kMaxSharedLabels) {
            sharedSlots_[slot] = static_cast<std::int32_t>(shared_.size());
            r.flags |= kShared;
            r.labelAt = static_cast<std::uint32_t>(shared_.size());
            shared_.push_back(SharedLabel{hash, static_cast<std::size_t>(offset), static_cast<std::uint16_t>(size)});
        } else {
            r.labelAt = static_cast<std::uint32_t>(offset);
            r.labelAtHigh = static_cast<std::uint8_t>(offset >> 32);
        }
        return;
    }
}

std::string_view HeaderWalk::labelOf(const Record& r) const noexcept {
    const std::size_t at = (r.flags & kShared) != 0 ? shared_[r.labelAt].at : r.labelOffset();
    return std::string_view(reinterpret_cast<const char*>(labels_.data()) + at, r.labelSize);
}

void HeaderWalk::read() {
    const MessageIndex& index = storage_.index();
    rankBefore_.resize(selected_.size());
    std::size_t total = 0;
    for (std::size_t w = 0; w < selected_.size(); ++w) {
        rankBefore_[w] = static_cast<std::uint32_t>(total);
        total += static_cast<std::size_t>(std::popcount(selected_[w]));
    }
    records_.reserve(total);
    everyOne_ = total == static_cast<std::size_t>(index.count());

    // The selected frames in arrival order: segment after segment, each in file order,
    // so that the reader's blocks run forward through each file.
    const FrameReader frames(FileHandle::Access::Read);
    SegmentReader reader;
    FileHandle file;
    std::int32_t segment = 0;
    bool attached = false;
    for (std::size_t w = 0; w < selected_.size(); ++w) {
        for (std::uint64_t bits = selected_[w]; bits != 0; bits &= bits - 1) {
            const auto arrival = static_cast<std::uint32_t>(w * kBits + static_cast<std::size_t>(std::countr_zero(bits)));
            const IndexEntry& entry = index.entryAtArrival(arrival);
            if (!attached || entry.segment != segment) {
                reader.detach();
                file.close();
                segment = entry.segment;
                const std::string* kept = storage_.scannedSegmentPath(segment);
                file = frames.open(kept != nullptr ? *kept : storage_.segmentPath(segment));
                if (file.isOpen()) {
                    reader.attach(file);
                    fileSizes_.emplace_back(segment, file.sizeAtOpen() >= 0 ? file.sizeAtOpen() : file.size());
                }
                attached = true;
            }
            const SegmentReader::View view = file.isOpen() ? reader.fetch(entry.offset, format::kFullHeaderSize)
                                                           : SegmentReader::View{nullptr, -1};
            const FrameHeaderView h = FrameReader::viewHeaders(view.data, view.size);
            Record r;
            r.flags = static_cast<std::uint8_t>((h.hasFrameHeader ? kHasFrameHeader : 0) | (h.readable ? kReadable : 0));
            if (h.hasFrameHeader) r.frameLength = h.frame.length;
            if (h.readable) {
                r.bodyLength = le::loadI32(h.header + format::header::kBodyLength);
                const auto* label = h.header + format::header::kLabel;
                const void* nul = std::memchr(label, 0, format::header::kLabelSize);
                const std::size_t size = nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - label)
                                                        : format::header::kLabelSize;
                keepLabel(r, label, size);
            }
            records_.push_back(r);
        }
    }
    reader.detach();
}

void HeaderWalk::prefetchArrival(std::uint32_t arrival) const noexcept { __builtin_prefetch(records() + rankOf(arrival)); }

void HeaderWalk::prefetchLabel(std::uint32_t arrival) const noexcept {
    const Record& r = records()[rankOf(arrival)];
    if ((r.flags & kShared) == 0) __builtin_prefetch(labels_.data() + r.labelOffset());
}

std::int64_t HeaderWalk::fileSizeOf(std::int32_t segment) const noexcept {
    if (lastKnown_ && segment == lastSegment_) return lastSize_;
    // The size of the file as first opened for this segment (a segment walked in several
    // runs is the same file). The walk opens the segments in ascending order.
    const auto it = std::lower_bound(fileSizes_.begin(), fileSizes_.end(), segment,
                                     [](const auto& kept, std::int32_t s) { return kept.first < s; });
    lastSegment_ = segment;
    lastSize_ = it != fileSizes_.end() && it->first == segment ? it->second : -1;
    lastKnown_ = true;
    return lastSize_;
}

HeaderWalk::Headers HeaderWalk::atArrival(std::uint32_t arrival, std::int32_t segment) const {
    const Record& r = records()[rankOf(arrival)];
    Headers h;
    h.hasFrameHeader = (r.flags & kHasFrameHeader) != 0;
    h.readable = (r.flags & kReadable) != 0;
    h.frameLength = r.frameLength;
    if (h.readable) {
        h.bodyLength = r.bodyLength;
        h.label = labelOf(r);
        if ((r.flags & kShared) != 0) h.labelKey = serial_ << 32 | (std::uint64_t{r.labelAt} + 1);
    }
    h.fileSize = fileSizeOf(segment);
    return h;
}

HeaderWalk::Headers HeaderWalk::at(std::int32_t position) const {
    const MessageIndex& index = storage_.index();
    return atArrival(index.arrivalAt(position), index.entryAtPosition(position).segment);
}

MessageHeaders HeaderWalk::messageHeadersAt(std::int32_t position) const {
    MessageHeaders out;
    messageHeadersAt(position, out);
    return out;
}

void HeaderWalk::messageHeadersAt(std::int32_t position, MessageHeaders& out) const {
    const Headers h = at(position);
    out.hasFrameHeader = h.hasFrameHeader;
    out.readable = h.readable;
    out.frame.length = h.frameLength;
    out.fileSize = h.fileSize;
    unsigned char* label = out.header.data() + format::header::kLabel;
    le::storeI32(out.header.data() + format::header::kBodyLength, h.bodyLength);
    if (!h.label.empty()) std::memcpy(label, h.label.data(), h.label.size());
    std::memset(label + h.label.size(), 0, format::header::kLabelSize - h.label.size());
}

}  // namespace tavorne
