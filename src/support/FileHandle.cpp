// The parts of FileHandle that are the same on every platform: owning, moving and
// releasing the handle, and readAt's loop over the platform's single reads. Opening,
// one read, the size and closing are per platform.
#include "support/FileHandle.h"

#include <cstdint>
#include <limits>

#include "support/FileFaultInjection.h"

namespace tavorne {
namespace {

// The largest count handed to one system read; a larger request is read in several.
constexpr std::size_t kMaxReadChunk = std::size_t{1} << 30;

}  // namespace

FileHandle::~FileHandle() {
    close();
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(other.fd_), sizeAtOpen_(other.sizeAtOpen_), listed_(other.listed_) {
    other.fd_ = kClosed;
    other.sizeAtOpen_ = -1;
    other.listed_ = false;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        sizeAtOpen_ = other.sizeAtOpen_;
        listed_ = other.listed_;
        other.fd_ = kClosed;
        other.sizeAtOpen_ = -1;
        other.listed_ = false;
    }
    return *this;
}

std::int64_t FileHandle::readAt(std::int64_t offset, void* dst, std::size_t count) noexcept {
    if (!isOpen() || offset < 0 || (dst == nullptr && count > 0)) {
        noteReadRefusal(ReadRefusal::InvalidArgument);
        return -1;
    }
    if (injectedFault(FileOp::Read)) {
        noteReadRefusal(ReadRefusal::Injected);
        return -1;
    }
    // Nothing lies beyond the largest offset; keep offset + done representable.
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - offset);
    if (count > room) {
        count = static_cast<std::size_t>(room);
    }
    auto* out = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < count) {
        std::size_t chunk = count - done;
        if (chunk > kMaxReadChunk) {
            chunk = kMaxReadChunk;
        }
        const std::int64_t got = readOnce(offset + static_cast<std::int64_t>(done), out + done, chunk);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;  // end of file
        }
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < chunk &&
            (listed_ || (sizeAtOpen_ >= 0 && offset + static_cast<std::int64_t>(done) >= sizeAtOpen_))) {
            break;  // the end of the file (as it was opened): no need to ask for a 0
        }
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace tavorne
