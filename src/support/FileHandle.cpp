// The parts of FileHandle that are the same on every platform: owning, moving and
// releasing the handle. Opening, reading and closing are per platform.
#include "support/FileHandle.h"

namespace tavorne {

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

}  // namespace tavorne
