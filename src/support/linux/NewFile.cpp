// New durable files over POSIX descriptors.
#include "support/NewFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavorne {

void NewFile::release() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

NewFile NewFile::create(const std::string& path) noexcept {
    if (path.find('\0') != std::string::npos) return NewFile();
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? NewFile() : NewFile(fd);
}

bool NewFile::write(const void* data, std::size_t count) noexcept {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t wrote = ::write(fd_, p + done, count - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (wrote == 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool NewFile::syncAndClose() noexcept {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const bool synced = rc == 0;
    // The descriptor is released even when close reports a failure.
    const bool closed = ::close(fd) == 0;
    return synced && closed;
}

bool renameNoReplace(const std::string& from, const std::string& to) noexcept {
    if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails when `to` exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

bool syncDirectory(const std::string& path) noexcept {
    if (path.find('\0') != std::string::npos) return false;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a directory; their entries are as durable as they get.
    const bool synced = rc == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

}  // namespace tavorne
