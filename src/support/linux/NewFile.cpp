// New durable files over POSIX descriptors.
#include "support/NewFile.h"

#include "support/FileFaultInjection.h"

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
    if (injectedFault(FileOp::Write)) {
        errno = EIO;
        return false;
    }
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

bool NewFile::startSync() noexcept {
    if (fd_ < 0) return false;
    if (injectedFault(FileOp::Sync)) {
        errno = EIO;
        return false;
    }
    int rc;
    do {
        rc = ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    } while (rc != 0 && errno == EINTR);
    // A file system that cannot start it early is synced by syncAndClose all the same.
    return rc == 0 || errno == EINVAL || errno == ESPIPE || errno == ENOSYS;
}

bool NewFile::close() noexcept {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool NewFile::syncAndClose() noexcept {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    int rc;
    if (injectedFault(FileOp::Sync)) {
        rc = -1;
        errno = EIO;
    } else {
        do {
            rc = ::fsync(fd);
        } while (rc != 0 && errno == EINTR);
    }
    const int syncError = errno;
    const bool synced = rc == 0;
    // The descriptor is released even when close reports a failure.
    const bool closed = ::close(fd) == 0;
    if (!synced) errno = syncError;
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
    if (injectedFault(FileOp::Sync)) {
        errno = EIO;
        return false;
    }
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

bool renameDirectoryOver(const std::string& from, const std::string& to) noexcept {
    if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) return false;
    // rename(2) replaces an empty directory in one step and refuses a full one or a file.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace tavorne
