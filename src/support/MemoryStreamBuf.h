// A stream buffer over one growable heap block, used for message bodies and as a
// scratch text buffer. The base class's get and put windows stay empty, so every
// character read or written reaches the overrides below.
//
// Invariant: 0 <= getPos <= validLength <= capacity. validLength is also the write
// position. A write that does not fit grows the block by exactly the size of that
// write. Allocation failures never throw: the buffer stays as it was and the failing
// operation reports it (grow returns false, a write writes nothing).
#pragma once

#include <cstdint>
#include <cstddef>
#include <ios>
#include <optional>
#include <streambuf>

namespace tavorne {

class MemoryStreamBuf : public std::streambuf {
public:
    static constexpr std::int32_t kDefaultCapacity = 1024;

    // A negative `capacity` gives 1024; any other value is used as is (0 included).
    // The open mode has no effect: the buffer is always readable and writable. When
    // the block cannot be obtained the buffer starts with capacity 0 and stays usable:
    // later writes try to allocate again.
    //
    // A write that cannot be satisfied (memory refused, or a valid length beyond 32
    // bits) writes nothing: xsputn returns 0 and overflow returns eof. The source of a
    // write may lie in the buffer's own block (data() included), also when the write
    // grows it. Used by one thread at a time.
    MemoryStreamBuf(std::int32_t capacity, std::ios_base::openmode mode) noexcept;
    ~MemoryStreamBuf() override;
    MemoryStreamBuf(const MemoryStreamBuf&) = delete;
    MemoryStreamBuf& operator=(const MemoryStreamBuf&) = delete;

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    std::int32_t capacity() const noexcept { return capacity_; }
    std::int32_t getPos() const noexcept { return getPos_; }
    std::int32_t validLength() const noexcept { return validLength_; }

    // Reallocates the block to exactly `newCapacity` bytes, keeping its contents;
    // positions are unchanged. Returns false (and changes nothing) when the memory
    // cannot be obtained or `newCapacity` is below validLength (which would cut off
    // valid data). Bytes beyond validLength are not cleared.
    bool grow(std::int32_t newCapacity) noexcept;

protected:
    int_type overflow(int_type c) override;
    int_type pbackfail(int_type c) override;
    std::streamsize showmanyc() override;
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize xsgetn(char_type* dst, std::streamsize n) override;
    std::streamsize xsputn(const char_type* src, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    std::streambuf* setbuf(char_type* p, std::streamsize n) override;
    int sync() override;
    void imbue(const std::locale& loc) override;

private:
    // The last step of both seeks: fails (-1, nothing changed) when `newLength` exceeds
    // the capacity or `newGet` exceeds `newLength`; otherwise stores both and answers
    // the input side's position when `input`, else the output side's when `output`,
    // else -1.
    pos_type settle(std::int64_t newGet, std::int64_t newLength, bool input, bool output) noexcept;

    // The offset of `p` in the block when it points into it (0 to capacity - 1).
    std::optional<std::size_t> offsetInBlock(const char* p) const noexcept;

    char* data_ = nullptr;
    std::int32_t capacity_ = 0;
    std::int32_t getPos_ = 0;
    std::int32_t validLength_ = 0;
};

}  // namespace tavorne
