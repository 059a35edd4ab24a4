// Positioned, read-only access to an existing regular file, owned for one scope.
// Implemented per platform (support/linux/FileHandle.cpp, support/windows/FileHandle.cpp).
// Nothing here creates, truncates or writes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorne {

class FileHandle {
public:
    enum class Access { Read, ReadWrite };

    FileHandle() noexcept = default;
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Opens an existing regular file. ReadWrite asks for write access as well (which
    // the file must grant) but the library never writes. Never creates or truncates;
    // never blocks on a FIFO or device; a directory or other non-regular file does not
    // open. Returns a handle that is not open on any failure.
    static FileHandle openExisting(const std::string& path, Access access) noexcept;

    bool isOpen() const noexcept { return fd_ != kClosed; }

    // Reads up to `count` bytes at `offset`, retrying interrupted and partial reads.
    // Returns the number of bytes read, which is less than `count` only at the end of
    // the file, or -1 on a read error or a negative offset. A partial read that reaches
    // the size the file had when it was opened counts as its end, without asking the
    // system once more.
    std::int64_t readAt(std::int64_t offset, void* dst, std::size_t count) noexcept;

    // The file's current size in bytes, or -1 on error.
    std::int64_t size() noexcept;
    // The size the file had when it was opened (taken by the open's check that it is a
    // regular file, so it costs nothing), or -1 when the platform did not note it.
    std::int64_t sizeAtOpen() const noexcept { return sizeAtOpen_; }

    // Closes the file; the outcome is reported but callers may ignore it. The handle is
    // no longer open afterwards even when the close reports failure (the descriptor is
    // released either way, as the system does). Closing a handle that is not open
    // succeeds and does nothing.
    bool close() noexcept;

private:
    // The platform's handle of the open file (a descriptor, or a HANDLE's value), or
    // kClosed.
    using Native = std::intptr_t;
    static constexpr Native kClosed = -1;

    FileHandle(Native fd, std::int64_t sizeAtOpen) noexcept : fd_(fd), sizeAtOpen_(sizeAtOpen) {}
    Native fd_ = kClosed;
    std::int64_t sizeAtOpen_ = -1;
};

// Test seam for fault injection: when a hook is installed, every file operation above
// asks it first and fails as if the system had refused the call when it answers true
// (open: no handle; read and size: -1; close: false, with the descriptor released).
// Operations on a handle that is not open fail without asking. With no hook installed
// the cost is one relaxed atomic load per operation.
// Not for production use; install and remove it only while no other thread uses files.
enum class FileOp { Open, Read, Size, Close };
using FileFaultHook = bool (*)(FileOp op, void* context);
void setFileFaultHook(FileFaultHook hook, void* context) noexcept;

}  // namespace tavorne
