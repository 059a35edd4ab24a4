// The block reader under the segment walker: serves the few bytes at the start of each
// frame (its prefix) from large reads of the file, and skips bodies without reading
// them once frames are long.
//
// Adaptive policy, decided at every refill from the distance between the frame asked
// for and the one asked for before it (the stride):
//  - while frames are short, a refill reads a block from the page boundary at or below
//    the frame start, starting at 64 KiB and doubling up to the buffer size (256 KiB
//    by default: large enough that a system call per block costs nothing next to
//    the copy, small enough that the block is still in the core's cache when its
//    frames are parsed),
//    so that many frames are served by one system call and skipping inside the block
//    costs nothing;
//  - after a long frame (a stride of kLongStride bytes or more), a refill reads just
//    the bytes asked for, so that large bodies are never read; the next short stride
//    switches back to block reads.
// Bytes are only ever read with FileHandle::readAt (no mapping: a file truncated by a
// writer while it is scanned gives a short read, never a bus error).
//
// One reader serves one file at a time and may be reused for many files in turn; its
// buffer is allocated once, by the constructor. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/CpuHints.h"
#include "support/FileHandle.h"

namespace tavorne {

class SegmentReader {
public:
    static constexpr std::size_t kDefaultBufferSize = std::size_t{256} << 10;
    static constexpr std::size_t kFirstBlockSize = std::size_t{64} << 10;
    static constexpr std::int64_t kLongStride = 8 << 10;
    // The most bytes one fetch may ask for.
    static constexpr std::size_t kMaxFetch = 4096;
    // The bytes prefetch() brings in: a frame's prefix (its first 51 bytes) and the
    // last 4 of its 569 header bytes (the stored body length).
    static constexpr std::size_t kPrefetchPrefix = 51;
    static constexpr std::size_t kPrefetchSpan = 569;

    // Allocates a page-aligned buffer of `bufferSize` bytes (clamped to 16 KiB .. 64 MiB,
    // rounded up to whole pages). When that allocation fails the reader still works, with a small
    // buffer inside the object; it never throws.
    explicit SegmentReader(std::size_t bufferSize = kDefaultBufferSize) noexcept;
    ~SegmentReader();
    SegmentReader(const SegmentReader&) = delete;
    SegmentReader& operator=(const SegmentReader&) = delete;

    // Starts reading `file`, which must stay open until detach() or the next attach();
    // nothing buffered from an earlier file is served afterwards.
    void attach(FileHandle& file) noexcept;
    void detach() noexcept;

    // Result of a fetch. `data` points into the reader's buffer and stays valid until the
    // next fetch, attach or detach.
    struct View {
        const unsigned char* data = nullptr;
        // Bytes available at the offset: the count asked for, fewer only where the file
        // ends, 0 at or past its end; -1 when the file could not be read.
        std::int64_t size = 0;
    };

    // The bytes at [offset, offset + count) of the attached file, 1 <= count <= kMaxFetch,
    // offset >= 0. Without an attached file the answer is a read error.
    View fetch(std::int64_t offset, std::size_t count) noexcept {
        // Most fetches are served from the block: that path stays inline.
        if (offset >= blockStart_ && count - 1 < kMaxFetch && file_ != nullptr &&
            blockEnd_ - offset >= static_cast<std::int64_t>(count)) {
            lastOffset_ = offset;
            return View{buffer_ + (offset - blockStart_), static_cast<std::int64_t>(count)};
        }
        return fetchOutsideBlock(offset, count);
    }

    // A hint that `offset` is fetched soon: when its bytes are in the block, asks the
    // processor to bring them into its cache. No effect otherwise.
    void prefetch(std::int64_t offset) const noexcept {
        if (offset >= blockStart_ && offset + static_cast<std::int64_t>(kPrefetchSpan) <= blockEnd_) {
            const unsigned char* p = buffer_ + (offset - blockStart_);
            cpu::prefetch(p);
            cpu::prefetch(p + kPrefetchPrefix - 1);
            cpu::prefetch(p + kPrefetchSpan - 1);
        }
    }

    // The end of the attached file when the last block read reached it (the read came
    // back short), else -1.
    std::int64_t endIfReached() const noexcept { return file_ != nullptr && blockAtEof_ ? blockEnd_ : -1; }

    // Counters since construction, for tests, tools and benchmarks.
    std::int64_t readCalls() const noexcept { return readCalls_; }
    std::int64_t bytesRead() const noexcept { return bytesRead_; }
    std::size_t bufferSize() const noexcept { return capacity_; }

private:
    View fetchOutsideBlock(std::int64_t offset, std::size_t count) noexcept;
    View refill(std::int64_t offset, std::size_t count) noexcept;

    FileHandle* file_ = nullptr;
    unsigned char* buffer_ = nullptr;  // owned when != fallback_
    std::size_t capacity_ = 0;
    std::int64_t blockStart_ = 0;   // file offset of buffer_[0]
    std::int64_t blockEnd_ = 0;     // file offset just past the valid bytes
    bool blockAtEof_ = false;       // the read that filled the block stopped at the end of the file
    std::size_t blockSize_ = kFirstBlockSize;  // size of the next block read
    std::int64_t lastOffset_ = -1;  // offset of the previous fetch, -1 before the first
    std::int64_t readCalls_ = 0;
    std::int64_t bytesRead_ = 0;
    alignas(64) unsigned char fallback_[2 * kMaxFetch];
};

// Attaches a reader to a file for one scope and detaches it however the scope is left.
class ReaderAttachment {
public:
    ReaderAttachment(SegmentReader& reader, FileHandle& file) noexcept : reader_(reader) { reader_.attach(file); }
    ~ReaderAttachment() { reader_.detach(); }
    ReaderAttachment(const ReaderAttachment&) = delete;
    ReaderAttachment& operator=(const ReaderAttachment&) = delete;

private:
    SegmentReader& reader_;
};

}  // namespace tavorne
