// A directory held open as a descriptor (O_DIRECTORY), for openat.
#include "support/DirectoryHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tavorne {

DirectoryHandle::~DirectoryHandle() {
    if (native_ != kClosed) ::close(static_cast<int>(native_));
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
        if (native_ != kClosed) ::close(static_cast<int>(native_));
        native_ = std::exchange(other.native_, kClosed);
    }
    return *this;
}

DirectoryHandle DirectoryHandle::open(const std::string& directory) noexcept {
    DirectoryHandle handle;
    try {
        const std::string path = directory + kPathSeparator;
        if (path.find('\0') != std::string::npos) return handle;
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        handle.native_ = fd < 0 ? kClosed : fd;
    } catch (...) {
        // No memory for the path: no handle; files are then opened by their paths.
    }
    return handle;
}

}  // namespace tavorne
