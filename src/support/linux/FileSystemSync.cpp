// One sync of a whole file system: syncfs(2) on a directory descriptor.
#include "support/FileSystemSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/FileFaultInjection.h"

namespace tavorne {

// A directory opened read-only serves as the handle through which sync flushes the whole file
// system that holds it. A failed open(2) leaves fd_ negative and sync then returns false, so a
// caller can learn of either failure there. Moving an object leaves -1 behind, so each descriptor
// is closed by one owner.
FileSystemSync::~FileSystemSync() {
    if (fd_ >= 0) ::close(fd_);
}

FileSystemSync::FileSystemSync(FileSystemSync&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileSystemSync& FileSystemSync::operator=(FileSystemSync&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileSystemSync FileSystemSync::open(const std::string& directory) noexcept {
    FileSystemSync handle;
    // c_str() would end at an embedded NUL and name a different, shorter path.
    if (directory.find('\0') != std::string::npos) return handle;
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    handle.fd_ = fd;
    return handle;
}

bool FileSystemSync::sync() noexcept {
    if (fd_ < 0) return false;
    if (injectedFault(FileOp::Sync)) {
        errno = EIO;
        return false;
    }
    int rc;
    do {
        rc = ::syncfs(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace tavorne
