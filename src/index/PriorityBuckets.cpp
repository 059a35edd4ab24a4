/*
 * Places entries by priority without moving stored ones. An append finds its bucket from the
 * priority, constructs the entry in that bucket's next free slot and then raises the Fenwick
 * counts. A lookup runs the other way, from position through the Fenwick tree to a bucket and then
 * to a chunk and offset. The bucket counts, the tree and size_ must change together, or positions
 * would name wrong slots.
 */
#include "index/PriorityBuckets.h"

#include <bit>
#include <new>
#include <type_traits>

namespace tavorne {

namespace {

// Chunk j holds 16 << j entries up to kFullChunk, then kFullChunk each.
constexpr std::size_t kFirstChunkShift = 4;  // 16 entries
constexpr std::size_t kFullChunkShift = 10;  // 1024 entries
constexpr std::size_t kFullChunk = std::size_t{1} << kFullChunkShift;
constexpr std::size_t kGrowingChunks = kFullChunkShift - kFirstChunkShift;  // chunks 0..5
// Entries held by the growing chunks together: 16 + 32 + ... + 512.
constexpr std::size_t kGrowingSlots = (std::size_t{1} << kFullChunkShift) - (std::size_t{1} << kFirstChunkShift);

static_assert(std::is_trivially_copyable_v<IndexEntry>);
static_assert(std::is_trivially_destructible_v<IndexEntry>);

}  // namespace

void PriorityBuckets::ChunkDeleter::operator()(IndexEntry* chunk) const noexcept {
    ::operator delete(static_cast<void*>(chunk));
}

std::size_t PriorityBuckets::chunkCapacity(std::size_t chunk) noexcept {
    return chunk < kGrowingChunks ? std::size_t{1} << (kFirstChunkShift + chunk) : kFullChunk;
}

// Slot 50 gives (50 >> 4) + 1 = 4, of bit width 3, so j = 2; that chunk starts at 48 and the
// offset is 2. Slot 1008 is the first one past the growing chunks and gives chunk 6, offset 0.
PriorityBuckets::ChunkSlot PriorityBuckets::locate(std::uint32_t slot) noexcept {
    const std::size_t s = slot;
    if (s < kGrowingSlots) {
        // Chunk j starts at 16 * (2^j - 1).
        const std::size_t j = static_cast<std::size_t>(std::bit_width((s >> kFirstChunkShift) + 1)) - 1;
        const std::size_t start = ((std::size_t{1} << j) - 1) << kFirstChunkShift;
        return {j, s - start};
    }
    const std::size_t rest = s - kGrowingSlots;
    return {kGrowingChunks + (rest >> kFullChunkShift), rest & (kFullChunk - 1)};
}

std::uint32_t PriorityBuckets::countThrough(std::size_t bucket) const noexcept {
    std::uint32_t sum = 0;
    // Clearing the lowest set bit steps to the preceding range: bucket 5 starts at i = 6 and adds
    // fenwick_[6] and fenwick_[4].
    for (std::size_t i = bucket + 1; i > 0; i &= i - 1) {
        sum += fenwick_[i];
    }
    return sum;
}

std::uint32_t PriorityBuckets::insertionPoint(std::int32_t priority) const noexcept {
    return countThrough(bucketOf(priority));
}

std::uint32_t PriorityBuckets::append(const IndexEntry& entry) {
    const std::size_t b = bucketOf(entry.priority);
    Bucket& bucket = buckets_[b];
    const ChunkSlot where = locate(bucket.count);
    if (where.chunk == bucket.chunks.size()) {
        const std::size_t bytes = chunkCapacity(where.chunk) * sizeof(IndexEntry);
        // With room reserved, emplace_back cannot throw and leak the chunk just allocated.
        bucket.chunks.reserve(bucket.chunks.size() + 1);  // may throw; nothing changed yet
        bucket.chunks.emplace_back(static_cast<IndexEntry*>(::operator new(bytes)));
        chunkBytes_ += bytes;
    }
    // Taken before the counts rise, so it equals the new entry's 0-based position.
    const std::uint32_t position = countThrough(b);
    ::new (static_cast<void*>(bucket.chunks[where.chunk].get() + where.offset)) IndexEntry(entry);
    ++bucket.count;
    // Adding the lowest set bit visits each range that covers the bucket: bucket 4 updates 5, 6,
    // 8, 16 and so on up to 256.
    for (std::size_t i = b + 1; i <= kBucketCount; i += i & (~i + 1)) {
        ++fenwick_[i];
    }
    ++size_;
    return position;
}

const IndexEntry& PriorityBuckets::at(std::uint32_t position) const noexcept {
    // Descend the Fenwick tree to the last bucket whose preceding total is <= position.
    std::size_t index = 0;
    std::uint32_t rest = position;
    // The first step tests fenwick_[256], the total, which exceeds any valid position, so index
    // ends at 255 or below. What is left in rest is the slot within that bucket.
    for (std::size_t step = kBucketCount; step > 0; step >>= 1) {
        const std::size_t next = index + step;
        if (next <= kBucketCount && fenwick_[next] <= rest) {
            index = next;
            rest -= fenwick_[next];
        }
    }
    const Bucket& bucket = buckets_[index];  // 0-based bucket `index` holds the position
    const ChunkSlot where = locate(rest);
    return bucket.chunks[where.chunk].get()[where.offset];
}

}  // namespace tavorne
