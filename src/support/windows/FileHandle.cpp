// Positioned file access over Win32 file handles (CreateFileW on the path that
// WidePath.h makes of the narrow one, ReadFile with the offset in an OVERLAPPED,
// GetFileSizeEx, CloseHandle).
//
// Every open shares reading, writing and deleting with everyone else: the queue's
// writer appends, marks frames removed, renames and deletes segment files while hosts
// read them, and a reader must never make the writer fail. A file that is not a plain
// file on disk (a directory, a device, a pipe, a reparse point that did not lead to a
// file) is refused before anything is read.
#include "support/FileHandle.h"

#include <windows.h>

#include <cstdint>

#include "WidePath.h"
#include "support/FileFaultInjection.h"

namespace tavorne {
namespace {

HANDLE toHandle(std::intptr_t value) noexcept { return reinterpret_cast<HANDLE>(value); }

// Whether the open `handle` is a plain file on disk; its size then goes to `size`.
bool isPlainFile(HANDLE handle, std::int64_t& size) noexcept {
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        return false;  // a console, another character device, a pipe or a socket
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return false;
    }
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((info.dwFileAttributes & kNotPlain) != 0) {
        return false;
    }
    size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return true;
}

}  // namespace

FileHandle FileHandle::openExisting(const std::string& path, Access access) noexcept {
    if (path.find('\0') != std::string::npos) {
        return FileHandle();  // the system would see a different, shorter name
    }
    if (injectedFault(FileOp::Open)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FileHandle();
    }
    const DWORD desired = access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all; a symbolic
    // link is followed to what it names.
    std::wstring wide;
    try {
        wide = widePath(path);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FileHandle();
    }
    if (wide.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return FileHandle();
    }
    const HANDLE handle = ::CreateFileW(wide.c_str(), desired, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FileHandle();
    }
    std::int64_t sizeAtOpen = -1;
    if (!isPlainFile(handle, sizeAtOpen)) {
        ::CloseHandle(handle);
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return FileHandle();
    }
    return FileHandle(reinterpret_cast<std::intptr_t>(handle), sizeAtOpen);
}

FileHandle::Refusal FileHandle::lastOpenRefusal() noexcept {
    switch (::GetLastError()) {
    case ERROR_ACCESS_DENIED:
        return Refusal::Permission;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Refusal::Sharing;
    default:
        return Refusal::Other;
    }
}

FileHandle FileHandle::openListedFile(const DirectoryHandle& directory, const std::string& path,
                                      std::size_t nameStart, Access access) noexcept {
    // Windows opens by the full path and keeps the open's own check of the kind.
    (void)directory;
    (void)nameStart;
    return openExisting(path, access);
}

bool FileHandle::isRegularFile() noexcept {
    return isOpen();  // every handle was checked when it was opened
}

std::int64_t FileHandle::readOnce(std::int64_t offset, unsigned char* dst, std::size_t count) noexcept {
    const auto at = static_cast<std::uint64_t>(offset);
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (::ReadFile(toHandle(fd_), dst, static_cast<DWORD>(count), &got, &where) == 0) {
        if (::GetLastError() == ERROR_HANDLE_EOF) {
            return 0;  // the offset lies at or past the end of the file
        }
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

void FileHandle::noteReadRefusal(ReadRefusal why) noexcept {
    ::SetLastError(why == ReadRefusal::Injected ? ERROR_READ_FAULT : ERROR_INVALID_PARAMETER);
}

std::int64_t FileHandle::size() noexcept {
    if (!isOpen()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (injectedFault(FileOp::Size)) {
        ::SetLastError(ERROR_READ_FAULT);
        return -1;
    }
    LARGE_INTEGER size;
    if (::GetFileSizeEx(toHandle(fd_), &size) == 0) {
        return -1;
    }
    return static_cast<std::int64_t>(size.QuadPart);
}

bool FileHandle::close() noexcept {
    if (!isOpen()) {
        return true;
    }
    const HANDLE handle = toHandle(fd_);
    fd_ = kClosed;
    // The handle is released even when the close is reported as failed.
    const bool injected = injectedFault(FileOp::Close);
    const BOOL closed = ::CloseHandle(handle);
    if (injected) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return closed != 0;
}

}  // namespace tavorne
