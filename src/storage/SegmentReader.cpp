#include "storage/SegmentReader.h"

#include <algorithm>
#include <new>

namespace tavorne {

namespace {

constexpr std::size_t kPageSize = 4096;

std::int64_t alignDownToPage(std::int64_t offset) noexcept {
    return offset & ~static_cast<std::int64_t>(kPageSize - 1);
}

}  // namespace

SegmentReader::SegmentReader(std::size_t bufferSize) noexcept {
    // Between 16 KiB and 64 MiB, in whole pages (so the rounding cannot wrap around).
    std::size_t size = std::clamp(bufferSize, std::size_t{16} << 10, std::size_t{64} << 20);
    size = (size + kPageSize - 1) & ~(kPageSize - 1);
    // Aligned operator new rather than aligned_alloc, which not every C runtime has.
    buffer_ = static_cast<unsigned char*>(::operator new(size, std::align_val_t{kPageSize}, std::nothrow));
    if (buffer_ != nullptr) {
        capacity_ = size;
    } else {
        buffer_ = fallback_;
        capacity_ = sizeof fallback_;
    }
    blockSize_ = std::min(kFirstBlockSize, capacity_);
}

SegmentReader::~SegmentReader() {
    if (buffer_ != fallback_) ::operator delete(buffer_, std::align_val_t{kPageSize});
}

void SegmentReader::attach(FileHandle& file) noexcept {
    file_ = &file;
    blockStart_ = 0;
    blockEnd_ = 0;
    blockAtEof_ = false;
    lastOffset_ = -1;
}

void SegmentReader::detach() noexcept {
    file_ = nullptr;
    blockStart_ = 0;
    blockEnd_ = 0;
    blockAtEof_ = false;
    lastOffset_ = -1;
}

SegmentReader::View SegmentReader::fetchOutsideBlock(std::int64_t offset, std::size_t count) noexcept {
    if (file_ == nullptr || offset < 0 || count == 0 || count > kMaxFetch) return View{nullptr, -1};
    if (offset >= blockStart_ && offset <= blockEnd_) {
        const std::int64_t available = blockEnd_ - offset;
        const auto wanted = static_cast<std::int64_t>(count);
        if (available >= wanted || blockAtEof_) {
            lastOffset_ = offset;
            return View{buffer_ + (offset - blockStart_), std::min(available, wanted)};
        }
    }
    View view = refill(offset, count);
    lastOffset_ = offset;
    return view;
}

SegmentReader::View SegmentReader::refill(std::int64_t offset, std::size_t count) noexcept {
    const std::int64_t stride = lastOffset_ >= 0 ? offset - lastOffset_ : 0;
    std::int64_t start = offset;
    std::size_t length = count;
    if (stride >= kLongStride) {
        // Long frames: read only what is asked for and let the bodies lie.
        blockSize_ = std::min(kFirstBlockSize, capacity_);
    } else {
        // Short frames: one block from the page boundary below, so that the copy runs
        // page-aligned on both sides; the next block is twice as large.
        start = alignDownToPage(offset);
        length = std::min(blockSize_, capacity_);
        blockSize_ = std::min(blockSize_ * 2, capacity_);
    }

    ++readCalls_;
    const std::int64_t got = file_->readAt(start, buffer_, length);
    if (got < 0) {
        blockStart_ = 0;
        blockEnd_ = 0;
        blockAtEof_ = false;
        return View{nullptr, -1};
    }
    bytesRead_ += got;
    blockStart_ = start;
    blockEnd_ = start + got;
    blockAtEof_ = got < static_cast<std::int64_t>(length);
    const std::int64_t available = std::max<std::int64_t>(blockEnd_ - offset, 0);
    return View{buffer_ + (offset - start), std::min(available, static_cast<std::int64_t>(count))};
}

}  // namespace tavorne
