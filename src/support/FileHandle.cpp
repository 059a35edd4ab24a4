// The parts of FileHandle that are the same on every platform: owning, moving and
// releasing the handle. Opening, reading and closing are per platform.
#include "support/FileHandle.h"

namespace tavorne {

FileHandle::~FileHandle() {
    close();
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), sizeAtOpen_(other.sizeAtOpen_) {
    other.fd_ = kClosed;
    other.sizeAtOpen_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        sizeAtOpen_ = other.sizeAtOpen_;
        other.fd_ = kClosed;
        other.sizeAtOpen_ = -1;
    }
    return *this;
}

}  // namespace tavorne
