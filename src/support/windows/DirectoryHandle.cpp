// Windows opens every file by its full path (CreateFileA): a directory handle holds
// nothing here.
#include "support/DirectoryHandle.h"

namespace tavorne {

DirectoryHandle::~DirectoryHandle() = default;

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept : native_(other.native_) {
    other.native_ = kClosed;
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    native_ = other.native_;
    if (this != &other) other.native_ = kClosed;
    return *this;
}

DirectoryHandle DirectoryHandle::open(const std::string& directory) noexcept {
    (void)directory;
    return DirectoryHandle();
}

}  // namespace tavorne
