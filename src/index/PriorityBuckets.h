// The entries of a MessageIndex, stored by priority: one bucket per priority value
// (-128..127, the range of a sign-extended header byte), each a list of chunks that
// never move once allocated. Position p of the index is the p-th entry in the order
// "higher priority first, arrival order within one priority".
//
// Appending to a priority's group is constant time and never moves an entry; a small
// Fenwick tree over the bucket counts turns a priority into its insertion point and a
// position into (bucket, slot) in eight steps. Memory is about sizeof(IndexEntry) per
// entry: a bucket's chunks grow 16, 32, ... 1024 entries, then stay at 1024, so the only
// slack is one partly filled chunk per used bucket. An empty store allocates nothing.
//
// Not thread-safe; owned by one MessageIndex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "index/IndexEntry.h"

namespace tavorne {

class PriorityBuckets {
public:
    static constexpr std::int32_t kMinPriority = -128;
    static constexpr std::int32_t kMaxPriority = 127;
    static constexpr std::size_t kBucketCount = 256;

    PriorityBuckets() = default;
    PriorityBuckets(const PriorityBuckets&) = delete;
    PriorityBuckets& operator=(const PriorityBuckets&) = delete;

    // True for the priorities that can be stored (kMinPriority..kMaxPriority).
    static constexpr bool accepts(std::int32_t priority) noexcept {
        return priority >= kMinPriority && priority <= kMaxPriority;
    }

    std::uint32_t size() const noexcept { return size_; }

    // The number of stored entries whose priority is greater than or equal to
    // `priority`: the position at which append(entry of that priority) places it.
    // Requires accepts(priority).
    std::uint32_t insertionPoint(std::int32_t priority) const noexcept;

    // Stores a copy of `entry` after every entry of greater or equal priority and
    // returns its position. Requires accepts(entry.priority). Throws std::bad_alloc when
    // a new chunk cannot be allocated; the store is unchanged then.
    std::uint32_t append(const IndexEntry& entry);

    // The entry at `position`; requires position < size(). The reference stays valid
    // for the life of the store (entries never move).
    const IndexEntry& at(std::uint32_t position) const noexcept;

    // Bytes held in chunks (for measurements).
    std::size_t chunkBytes() const noexcept { return chunkBytes_; }

private:
    struct ChunkDeleter {
        void operator()(IndexEntry* chunk) const noexcept;
    };
    using Chunk = std::unique_ptr<IndexEntry, ChunkDeleter>;

    struct Bucket {
        std::vector<Chunk> chunks;
        std::uint32_t count = 0;
    };

    // Where slot `slot` of a bucket lives.
    struct ChunkSlot {
        std::size_t chunk;
        std::size_t offset;
    };
    static ChunkSlot locate(std::uint32_t slot) noexcept;
    static std::size_t chunkCapacity(std::size_t chunk) noexcept;

    static std::size_t bucketOf(std::int32_t priority) noexcept {
        return static_cast<std::size_t>(kMaxPriority - priority);  // 127 -> 0, -128 -> 255
    }
    // Sum of the counts of buckets 0..bucket.
    std::uint32_t countThrough(std::size_t bucket) const noexcept;

    std::array<Bucket, kBucketCount> buckets_{};
    std::array<std::uint32_t, kBucketCount + 1> fenwick_{};  // 1-based
    std::uint32_t size_ = 0;
    std::size_t chunkBytes_ = 0;
};

}  // namespace tavorne
