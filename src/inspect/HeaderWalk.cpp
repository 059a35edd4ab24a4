/*
 * Gathers the headers of selected messages in one forward pass over the segment files and answers
 * later lookups from memory. Calls go in order: select marks arrivals in a bitmap, read turns the
 * bitmap into ranks and fills one compact record per marked message, and the lookups find a record
 * by its rank. A large walk may be split between two threads at a segment boundary. Each thread
 * then writes its own range of records, its own label store and its own list of file sizes, so
 * they need no lock.
 */
#include "inspect/HeaderWalk.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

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

// One bit per message in the index at this moment, rounded up to whole words: 65 messages need (65
// + 63) / 64 = 2 words. Messages added later are not covered by the bitmap.
HeaderWalk::HeaderWalk(const QStorage& storage)
    : storage_(storage),
      serial_(++gWalks),
      selected_((static_cast<std::size_t>(storage.index().count()) + kBits - 1) / kBits, 0) {}

// Marks by arrival rather than position, since arrival order is the order in which the walk reads
// the files. Selecting a position twice sets the same bit and still yields one record.
void HeaderWalk::select(std::int32_t position) {
    const std::uint32_t arrival = storage_.index().arrivalAt(position);
    selected_[arrival / kBits] |= std::uint64_t{1} << (arrival % kBits);
}

// Counts the selected arrivals below this one, using the word totals made by read. With 3, 64 and
// 70 selected, rankBefore_ is {0, 1}, and arrival 70 gets 1 plus the one lower bit in its word,
// rank 2. An arrival that was not selected would get the rank of the next selected one, so it must
// not be asked for.
std::size_t HeaderWalk::rankOf(std::uint32_t arrival) const noexcept {
    if (everyOne_) return arrival;
    const std::uint64_t below = (std::uint64_t{1} << (arrival % kBits)) - 1;
    return rankBefore_[arrival / kBits] + static_cast<std::size_t>(std::popcount(selected_[arrival / kBits] & below));
}

// Stores equal labels once where it can, through a hash table with linear probing whose slots hold
// indexes into labels.shared.
void HeaderWalk::keepLabel(Labels& labels, Record& r, const unsigned char* label, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(label), size);
    const std::size_t hash = std::hash<std::string_view>{}(bytes);
    if (labels.slots.empty()) labels.slots.assign(kSlots, -1);
    // The search ends because at most half of the slots are ever filled, so an empty one is always
    // met.
    for (std::size_t slot = hash & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
        const std::int32_t at = labels.slots[slot];
        if (at >= 0) {
            const SharedLabel& l = labels.shared[static_cast<std::size_t>(at)];
            // The hash alone does not prove equality; size and bytes are compared before a label
            // is shared.
            if (l.hash != hash || l.size != size || std::memcmp(labels.bytes.data() + l.at, label, size) != 0) {
                continue;
            }
            r.flags |= kShared;
            r.labelAt = static_cast<std::uint32_t>(at);
            r.labelSize = static_cast<std::uint16_t>(size);
            return;
        }
        // Not kept yet: shared while there is room for it, else kept with the message.
        const std::uint64_t offset = labels.bytes.size();
        // An unshared label's offset is split into 32 bits in labelAt and 8 in labelAtHigh, so it
        // has to stay below 2^40.
        if (offset >> 40 != 0 || !labels.bytes.append(label, size)) throw std::bad_alloc();
        r.labelSize = static_cast<std::uint16_t>(size);
        // Past the limit the slot stays empty, so a repeat of such a label is searched for in vain
        // and appended again.
        if (labels.shared.size() < kMaxSharedLabels) {
            labels.slots[slot] = static_cast<std::int32_t>(labels.shared.size());
            r.flags |= kShared;
            // For a shared label labelAt is an index into labels.shared, not a byte offset;
            // kShared tells labelOf which one it is reading.
            r.labelAt = static_cast<std::uint32_t>(labels.shared.size());
            labels.shared.push_back(
                SharedLabel{hash, static_cast<std::size_t>(offset), static_cast<std::uint16_t>(size)});
        } else {
            r.labelAt = static_cast<std::uint32_t>(offset);
            r.labelAtHigh = static_cast<std::uint8_t>(offset >> 32);
        }
        return;
    }
}

// The view points into the walk's label bytes and is valid only as long as they are.
std::string_view HeaderWalk::labelOf(const Record& r) const noexcept {
    const Labels& labels = labelsOf(r);
    const std::size_t at = (r.flags & kShared) != 0 ? labels.shared[r.labelAt].at : r.labelOffset();
    return std::string_view(reinterpret_cast<const char*>(labels.bytes.data()) + at, r.labelSize);
}

// Picks the arrival at which the second thread starts, or count for no split. Cutting between
// segments keeps both threads from reading the same file when arrivals follow segment order.
std::uint32_t HeaderWalk::secondPartStart(std::size_t total) const noexcept {
    const MessageIndex& index = storage_.index();
    const auto count = static_cast<std::uint32_t>(index.count());
    if (total < kTwoPartsFrom || std::thread::hardware_concurrency() < 2) return count;
    // The selected arrival of rank total / 2.
    std::size_t w = static_cast<std::size_t>(
        std::upper_bound(rankBefore_.begin(), rankBefore_.end(), static_cast<std::uint32_t>(total / 2)) -
        rankBefore_.begin() - 1);
    // Empty words repeat the rank of the word after them. Taking the last word whose rank is not
    // above total / 2 passes over them, so the wanted bit is in this word.
    std::uint64_t bits = selected_[w];
    // Each round drops the lowest set bit: for rank 5000 in a word that starts at rank 4990, ten
    // bits go and the next one is the middle.
    for (std::uint32_t skip = static_cast<std::uint32_t>(total / 2) - rankBefore_[w]; skip > 0; --skip) {
        bits &= bits - 1;
    }
    const auto middle = static_cast<std::uint32_t>(w * kBits + static_cast<std::size_t>(std::countr_zero(bits)));
    // The scan numbers the messages segment after segment: the nearer end of the middle
    // one's segment that is not an end of the walk, found by halving the arrivals.
    const std::int32_t segment = index.entryAtArrival(middle).segment;
    const auto segmentOf = [&](std::uint32_t arrival) { return index.entryAtArrival(arrival).segment; };
    // The first arrival for which `reached` holds (false, then true along the arrivals).
    const auto firstWhere = [&](const auto& reached) {
        // Halving needs segment numbers that do not fall along the arrivals. When nothing
        // satisfies the test, the result is count.
        std::uint32_t low = 0;
        std::uint32_t high = count;
        while (low < high) {
            const std::uint32_t mid = low + (high - low) / 2;
            if (reached(mid)) high = mid; else low = mid + 1;
        }
        return std::int64_t{low};
    };
    const std::int64_t before = firstWhere([&](std::uint32_t a) { return segmentOf(a) >= segment; });
    const std::int64_t after = firstWhere([&](std::uint32_t a) { return segmentOf(a) > segment; });
    // A cut at 0 or at count would leave one part empty, so neither counts as a cut.
    const bool cutBefore = before > 0;
    const bool cutAfter = after < count;
    if (!cutBefore && !cutAfter) return count;  // one segment
    // If the middle is arrival 500 in a segment spanning 400 to 699, the cuts are 100 and 200 away
    // and 400 is chosen. A tie goes to the earlier cut.
    const bool beforeNearer = cutBefore && (!cutAfter || middle - before <= after - middle);
    return static_cast<std::uint32_t>(beforeNearer ? before : after);
}

void HeaderWalk::read() {
    const MessageIndex& index = storage_.index();
    rankBefore_.resize(selected_.size());
    std::size_t total = 0;
    // These running totals come first because both secondPartStart and rankOf depend on them.
    for (std::size_t w = 0; w < selected_.size(); ++w) {
        rankBefore_[w] = static_cast<std::uint32_t>(total);
        total += static_cast<std::size_t>(std::popcount(selected_[w]));
    }
    // Sized in full before any thread starts, so the parts can write their records without the
    // vector moving.
    records_.resize(total);
    everyOne_ = total == static_cast<std::size_t>(index.count());

    const auto count = static_cast<std::uint32_t>(index.count());
    const std::uint32_t split = secondPartStart(total);
    std::vector<std::pair<std::int32_t, std::int64_t>> secondSizes;
    if (split < count) {
        // An exception must not leave the thread function, so it is carried over here and rethrown
        // by the caller after the join.
        std::exception_ptr failed;
        std::thread second;
        try {
            second = std::thread([&]() noexcept {
                try {
                    walkPart(split, count, 1, secondSizes);
                } catch (...) {
                    failed = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread: the calling thread walks both parts.
        }
        try {
            walkPart(0, split, 0, fileSizes_);
        } catch (...) {
            // The second thread uses locals of this function, and destroying a joinable thread
            // ends the process, so it is joined before the exception goes on.
            if (second.joinable()) second.join();
            throw;
        }
        if (second.joinable()) {
            second.join();
        } else {
            // Still walked as part 1, so its records and labels match what a second thread would
            // have produced.
            walkPart(split, count, 1, secondSizes);
        }
        if (failed) std::rethrow_exception(failed);
    } else {
        walkPart(0, count, 0, fileSizes_);
    }
    // A segment opened by both parts (the scan's order held) keeps the size first met.
    fileSizes_.insert(fileSizes_.end(), secondSizes.begin(), secondSizes.end());
    // fileSizeOf searches by halving and takes the first match, which the stable order makes the
    // first part's size.
    std::stable_sort(fileSizes_.begin(), fileSizes_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Fills the records of the selected arrivals in [from, to). Unreadable messages take a record too,
// which keeps rank in step with rankOf.
void HeaderWalk::walkPart(std::uint32_t from, std::uint32_t to, int part,
                          std::vector<std::pair<std::int32_t, std::int64_t>>& sizes) {
    const MessageIndex& index = storage_.index();
    Labels& labels = labels_[part];
    const std::uint8_t partFlag = part == 0 ? 0 : kSecondPart;
    // The selected frames in arrival order: segment after segment, each in file order,
    // so that the reader's blocks run forward through each file.
    const FrameReader frames(FileHandle::Access::Read);
    SegmentReader reader;
    FileHandle file;
    std::int32_t segment = 0;
    bool attached = false;
    std::size_t rank = from < to ? rankOf(from) : 0;
    for (std::size_t w = from / kBits; w < selected_.size() && w * kBits < to; ++w) {
        std::uint64_t bits = selected_[w];
        // The first word may also hold arrivals of the other part: with from = 70, bits 0 to 5 of
        // word 1 are cleared.
        if (w == from / kBits) bits &= ~((std::uint64_t{1} << (from % kBits)) - 1);
        for (; bits != 0; bits &= bits - 1) {
            const auto arrival = static_cast<std::uint32_t>(w * kBits + static_cast<std::size_t>(std::countr_zero(bits)));
            // Leaving the inner loop is enough, as the next word starts beyond to and ends the
            // outer one.
            if (arrival >= to) break;
            const IndexEntry& entry = index.entryAtArrival(arrival);
            // attached is set even when opening fails, so a missing file is tried once per run of
            // its messages, not once per message.
            if (!attached || entry.segment != segment) {
                // The reader lets go of the old file before that file is closed.
                reader.detach();
                file.close();
                segment = entry.segment;
                const std::string* kept = storage_.scannedSegmentPath(segment);
                file = frames.open(kept != nullptr ? *kept : storage_.segmentPath(segment));
                if (file.isOpen()) {
                    reader.attach(file);
                    // Only opened files get an entry; for the others fileSizeOf finds none and
                    // answers -1.
                    sizes.emplace_back(segment, file.sizeAtOpen() >= 0 ? file.sizeAtOpen() : file.size());
                }
                attached = true;
            }
            const SegmentReader::View view = file.isOpen() ? reader.fetch(entry.offset, format::kFullHeaderSize)
                                                           : SegmentReader::View{nullptr, -1};
            const FrameHeaderView h = FrameReader::viewHeaders(view.data, view.size);
            Record& r = records_[rank++];
            r.flags = static_cast<std::uint8_t>((h.hasFrameHeader ? kHasFrameHeader : 0) |
                                                (h.readable ? kReadable : 0) | partFlag);
            if (h.hasFrameHeader) r.frameLength = h.frame.length;
            if (h.readable) {
                r.bodyLength = le::loadI32(h.header + format::header::kBodyLength);
                const auto* label = h.header + format::header::kLabel;
                // The label ends at its first zero byte, or fills the whole field when there is
                // none.
                const void* nul = std::memchr(label, 0, format::header::kLabelSize);
                const std::size_t size = nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - label)
                                                        : format::header::kLabelSize;
                keepLabel(labels, r, label, size);
            }
        }
    }
    // Locals are destroyed in reverse order, file before reader, so the reader is detached while
    // the file still exists.
    reader.detach();
}

void HeaderWalk::prefetchArrival(std::uint32_t arrival) const noexcept { __builtin_prefetch(records() + rankOf(arrival)); }

// Reads the record itself to find the label, so it gains most when prefetchArrival was called for
// the same arrival some time before. Shared labels are skipped.
void HeaderWalk::prefetchLabel(std::uint32_t arrival) const noexcept {
    const Record& r = records()[rankOf(arrival)];
    if ((r.flags & kShared) == 0) __builtin_prefetch(labelsOf(r).bytes.data() + r.labelOffset());
}

// Remembers the last answer, as neighbouring lookups often name the same segment. This const
// method changes members, so lookups on one walk must not run concurrently.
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

// The caller passes the segment, which spares a visit to the index entry here; it must be the one
// this arrival belongs to.
HeaderWalk::Headers HeaderWalk::atArrival(std::uint32_t arrival, std::int32_t segment) const {
    const Record& r = records()[rankOf(arrival)];
    Headers h;
    h.hasFrameHeader = (r.flags & kHasFrameHeader) != 0;
    h.readable = (r.flags & kReadable) != 0;
    h.frameLength = r.frameLength;
    if (h.readable) {
        h.bodyLength = r.bodyLength;
        h.label = labelOf(r);
        if ((r.flags & kShared) != 0) {
            // Each part numbers its shared labels from 0, so the second part's are shifted by
            // kMaxSharedLabels. In walk 3 the first part's label 0 gets the key 3 << 32 | 1. Equal
            // keys mean equal labels, but one label met by both parts has two keys, so different
            // keys prove nothing.
            const std::uint64_t number = (r.flags & kSecondPart) != 0 ? kMaxSharedLabels + r.labelAt : r.labelAt;
            h.labelKey = serial_ << 32 | (number + 1);
        }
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

// Sets only the body length and label within the header bytes; the rest of out.header keeps what
// it held.
void HeaderWalk::messageHeadersAt(std::int32_t position, MessageHeaders& out) const {
    const Headers h = at(position);
    out.hasFrameHeader = h.hasFrameHeader;
    out.readable = h.readable;
    out.frame.length = h.frameLength;
    out.fileSize = h.fileSize;
    unsigned char* label = out.header.data() + format::header::kLabel;
    le::storeI32(out.header.data() + format::header::kBodyLength, h.bodyLength);
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!h.label.empty()) std::memcpy(label, h.label.data(), h.label.size());
    // Zeroing the remainder also wipes the tail of a longer label when out is reused.
    std::memset(label + h.label.size(), 0, format::header::kLabelSize - h.label.size());
}

}  // namespace tavorne
