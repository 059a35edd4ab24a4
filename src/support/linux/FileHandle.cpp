// Positioned file access over POSIX descriptors.
#include "support/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/DirectoryHandle.h"
#include "support/FileFaultInjection.h"

namespace tavorne {

namespace {

// fstat of an open descriptor. On x86-64 the system's own fstat call fills the C
// library's struct stat as it is (the two layouts are one), and it skips the empty path
// that the C library's fstat hands to newfstatat, which the kernel must copy in and look
// at first: about a tenth of a microsecond, on a call that every peek makes.
int statDescriptor(int fd, struct stat& st) noexcept {
#if defined(__x86_64__) && !defined(__ILP32__) && defined(SYS_fstat)
    return static_cast<int>(::syscall(SYS_fstat, fd, &st));
#else
    return ::fstat(fd, &st);
#endif
}

}  // namespace

FileHandle FileHandle::openExisting(const std::string& path, Access access) noexcept {
    if (path.find('\0') != std::string::npos) {
        return FileHandle();  // the system would see a different, shorter name
    }
    if (injectedFault(FileOp::Open)) {
        errno = EACCES;
        return FileHandle();
    }
    // O_NONBLOCK keeps a FIFO or device from blocking the open; it has no effect on a
    // regular file, which is all that is kept.
    const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY |
                      O_NONBLOCK;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return FileHandle();
    }
    struct stat st {};
    if (statDescriptor(fd, st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return FileHandle();
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return FileHandle();
    }
    return FileHandle(fd, static_cast<std::int64_t>(st.st_size));
}

FileHandle::Refusal FileHandle::lastOpenRefusal() noexcept {
    return errno == EACCES || errno == EPERM || errno == EROFS ? Refusal::Permission : Refusal::Other;
}

FileHandle FileHandle::openListedFile(const DirectoryHandle& directory, const std::string& path,
                                      std::size_t nameStart, Access access) noexcept {
    if (path.find('\0') != std::string::npos || nameStart > path.size()) {
        return FileHandle();
    }
    if (injectedFault(FileOp::Open)) {
        errno = EACCES;
        return FileHandle();
    }
    // No fstat: the listing said this name is a regular file. O_NOFOLLOW keeps a
    // symbolic link put there since from being followed unchecked; a directory or a
    // pipe put there opens, but reading it fails (EISDIR, ESPIPE) and isRegularFile()
    // then says so.
    const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY |
                      O_NONBLOCK | O_NOFOLLOW;
    int fd;
    do {
        fd = directory.isOpen() ? ::openat(static_cast<int>(directory.native_), path.c_str() + nameStart, flags)
                                : ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A symbolic link is opened, and checked, as openExisting does.
        return errno == ELOOP ? openExisting(path, access) : FileHandle();
    }
    return FileHandle(fd, -1, true);
}

bool FileHandle::isRegularFile() noexcept {
    if (!isOpen()) {
        return false;
    }
    if (!listed_) {
        return true;  // openExisting checked it
    }
    struct stat st {};
    if (statDescriptor(static_cast<int>(fd_), st) != 0) {
        return false;
    }
    return S_ISREG(st.st_mode);
}

std::int64_t FileHandle::readOnce(std::int64_t offset, unsigned char* dst, std::size_t count) noexcept {
    for (;;) {
        const ssize_t got = ::pread(static_cast<int>(fd_), dst, count, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::int64_t>(got);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

void FileHandle::noteReadRefusal(ReadRefusal why) noexcept { errno = why == ReadRefusal::Injected ? EIO : EINVAL; }

std::int64_t FileHandle::size() noexcept {
    if (!isOpen()) {
        errno = EBADF;
        return -1;
    }
    if (injectedFault(FileOp::Size)) {
        errno = EIO;
        return -1;
    }
    struct stat st {};
    if (statDescriptor(static_cast<int>(fd_), st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool FileHandle::close() noexcept {
    if (!isOpen()) {
        return true;
    }
    const int fd = static_cast<int>(fd_);
    fd_ = kClosed;
    // The descriptor is released even when the close is reported as failed, as the
    // system itself does; retrying would risk closing a descriptor reused meanwhile.
    const bool injected = injectedFault(FileOp::Close);
    const int rc = ::close(fd);
    if (injected) {
        errno = EIO;
        return false;
    }
    return rc == 0;
}

}  // namespace tavorne
