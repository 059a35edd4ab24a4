// A growable run of bytes held in an anonymous page mapping of its own, for large
// arrays that are built once and then only read (the message index).
//
// Growth doubles the capacity each time. On Linux it maps a larger region and lets the
// kernel move the pages there (no copy of the bytes); on Windows it commits more pages of
// a reserved region in place and copies into a larger reservation only when that region
// is used up. A buffer that has never held a byte owns no mapping; its first growth maps
// one page. Room reserved ahead is address space only: a page is taken when a byte of it
// is first written.
//
// The mapping keeps to small pages on every platform, whatever the system's huge-page
// policy (on Linux it is advised never to take transparent huge pages). Filling a buffer
// then costs one page fault per page written, the same in a fresh process, after earlier
// buffers were freed and with huge pages disabled; a huge page was cheaper only where
// the kernel had one at hand, and several times dearer where it first had to prepare it.
// That work can run beside the writer's: PageFaultAhead makes the pages present on a
// helper thread a bounded window ahead of the bytes written, while the mapping stays
// where it is (no growth or shrinking meanwhile); the message index does so during the
// start-up scan. On Linux a mapping of 16 MiB or more is given back by two threads, each
// freeing the pages of one half before the mapping goes (the kernel's per-page work of
// freeing, like that of taking, is most of the cost, and runs on both at once); the
// second thread is joined before the release returns, and without it the one thread
// frees all.
// Implemented per platform (support/linux/PageBuffer.cpp, support/windows/PageBuffer.cpp).
//
// Nothing here throws: a growth that the system refuses returns false and leaves the
// buffer as it was. data() may move with every growth and with shrinkToFit(); it is
// null while no mapping is held. Not thread-safe; movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavorne {

class PageBuffer {
public:
    PageBuffer() noexcept = default;
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    unsigned char* data() noexcept { return data_; }
    const unsigned char* data() const noexcept { return data_; }
    // Bytes in use, [0, size()) of data().
    std::size_t size() const noexcept { return size_; }
    // Bytes mapped: a whole number of pages, 0 when no mapping is held.
    std::size_t capacity() const noexcept { return capacity_; }

    // Makes capacity() at least `bytes`, growing to the larger of `bytes` (rounded up to
    // whole pages) and twice the capacity. The bytes in use keep their values. False
    // when the mapping cannot grow; nothing changes then.
    bool reserve(std::size_t bytes) noexcept {
        return bytes <= capacity_ || grow(bytes);
    }

    // Sets size() to `bytes`, reserving as needed (false, and no change, when that
    // fails). Bytes added beyond the old size hold whatever the pages held: zero where
    // they were never written.
    bool resize(std::size_t bytes) noexcept {
        if (!reserve(bytes)) return false;
        size_ = bytes;
        return true;
    }

    // Copies `count` bytes from `bytes` to the end. False, and no change, when the
    // mapping cannot grow.
    bool append(const void* bytes, std::size_t count) noexcept {
        if (count == 0) return true;
        // No object can be larger than PTRDIFF_MAX bytes; this also keeps the sum below
        // from wrapping around.
        constexpr auto kMaxBytes = static_cast<std::size_t>(PTRDIFF_MAX);
        if (count > kMaxBytes || size_ > kMaxBytes - count) return false;
        if (count > capacity_ - size_ && !grow(size_ + count)) return false;
        std::memcpy(data_ + size_, bytes, count);
        size_ += count;
        return true;
    }

    // Gives back the pages past size(): capacity() becomes size() rounded up to whole
    // pages, and an empty buffer releases its mapping. When the system refuses, the
    // buffer keeps its capacity (nothing is lost).
    void shrinkToFit() noexcept;

    // The size of one page of memory.
    static std::size_t pageSize() noexcept;

private:
    // Rounds `bytes` up to whole pages; false when that does not fit in a size_t.
    static bool roundUpToPages(std::size_t bytes, std::size_t& rounded) noexcept;
    // Grows the mapping to hold at least `bytes`; `bytes` > capacity_.
    bool grow(std::size_t bytes) noexcept;
    void release() noexcept;

    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tavorne
