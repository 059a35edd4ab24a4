// New durable files over the C runtime's descriptors (_wopen, _write, _commit, which is
// FlushFileBuffers, _close) and MoveFileExW, on the paths that WidePath.h makes of the
// narrow ones.
#include "support/NewFile.h"

#include "support/FileFaultInjection.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "WidePath.h"

namespace tavorne {

void NewFile::release() noexcept {
    if (fd_ >= 0) {
        ::_close(fd_);
        fd_ = -1;
    }
}

NewFile NewFile::create(const std::string& path) noexcept {
    std::wstring wide;
    try {
        wide = widePath(path);
    } catch (...) {
        return NewFile();
    }
    if (wide.empty()) return NewFile();
    // _O_EXCL: fails when anything of that name exists; binary, so bytes pass unchanged.
    const int fd = ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE);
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
        std::size_t chunk = count - done;
        if (chunk > (1u << 30)) chunk = 1u << 30;
        const int wrote = ::_write(fd_, p + done, static_cast<unsigned>(chunk));
        if (wrote <= 0) return false;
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
    // Windows has no early start of the write-back of one file; syncAndClose does it all.
    return true;
}

bool NewFile::close() noexcept {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    return ::_close(fd) == 0;
}

bool NewFile::syncAndClose() noexcept {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    const bool synced = !injectedFault(FileOp::Sync) && ::_commit(fd) == 0;
    // The descriptor is released even when close reports a failure.
    const bool closed = ::_close(fd) == 0;
    return synced && closed;
}

bool renameNoReplace(const std::string& from, const std::string& to) noexcept {
    std::wstring wideFrom, wideTo;
    try {
        wideFrom = widePath(from);
        wideTo = widePath(to);
    } catch (...) {
        return false;
    }
    if (wideFrom.empty() || wideTo.empty()) return false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists; write-through
    // returns only once the rename is on the disk.
    return ::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool syncDirectory(const std::string& path) noexcept {
    std::wstring wide;
    try {
        wide = widePath(path);
    } catch (...) {
        return false;
    }
    if (wide.empty()) return false;
    if (injectedFault(FileOp::Sync)) return false;
    // Windows has no sync of a directory's entries: the rename above is written through
    // already. What is left to check is that the directory is there.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool renameDirectoryOver(const std::string& from, const std::string& to) noexcept {
    std::wstring wideFrom, wideTo;
    try {
        wideFrom = widePath(from);
        wideTo = widePath(to);
    } catch (...) {
        return false;
    }
    if (wideFrom.empty() || wideTo.empty()) return false;
    // No rename over a directory here: an empty `to` goes first (RemoveDirectoryW fails
    // for one that is not empty), then `from` moves onto the free name.
    const DWORD attributes = ::GetFileAttributesW(wideTo.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
        if (::RemoveDirectoryW(wideTo.c_str()) == 0) return false;
    }
    return ::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace tavorne
