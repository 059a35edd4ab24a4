// Positioned, read-only access to an existing regular file, owned for one scope.
// Opening, one system read, the size and closing are per platform
// (support/linux/FileHandle.cpp, support/windows/FileHandle.cpp); owning the handle and
// readAt's rules (the checks, the chunks, where a read ends) are the same everywhere
// (support/FileHandle.cpp).
// Nothing here creates, truncates or writes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorne {

class DirectoryHandle;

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

    // Opens a file that a directory listing has just shown as a regular file
    // (ListedFile::regular): `path` is its full path, path.c_str() + `nameStart` its
    // name inside `directory` (opened through the directory when that is open, else by
    // the path). It takes the listing's word for the file's kind instead of asking the
    // system again: on Linux one call fewer per file, and no size at open
    // (sizeAtOpen() is -1). A symbolic link put in its place meanwhile is opened as
    // openExisting opens it. Should the file have become something else since the
    // listing (a directory, a pipe), the handle opens but its reads fail, and
    // isRegularFile() then tells why. Where the platform has no such shortcut this is
    // openExisting(path). A handle that is not open on failure.
    static FileHandle openListedFile(const DirectoryHandle& directory, const std::string& path,
                                     std::size_t nameStart, Access access) noexcept;

    bool isOpen() const noexcept { return fd_ != kClosed; }

    // Why the last open in this thread failed, as far as callers tell causes apart:
    // Permission when the file's permissions (or a read-only mount) refused the access
    // asked for; Sharing when another program holds the file open without sharing that
    // access with others (Windows: ERROR_SHARING_VIOLATION; never on Linux). Asked right
    // after the failed open, before any other system call in this thread.
    enum class Refusal { Other, Permission, Sharing };
    static Refusal lastOpenRefusal() noexcept;
    // True for a handle that openListedFile opened without checking the file's kind.
    bool openedFromListing() const noexcept { return listed_; }

    // Reads up to `count` bytes at `offset`, retrying interrupted and partial reads.
    // Returns the number of bytes read, which is less than `count` only at the end of
    // the file, or -1 on a read error or a negative offset. A partial read that reaches
    // the size the file had when it was opened counts as its end, without asking the
    // system once more; so does any partial read of a file opened by openListedFile
    // (a regular file's read ends short only at its end).
    std::int64_t readAt(std::int64_t offset, void* dst, std::size_t count) noexcept;

    // Whether the open file is a regular file: true for every handle from openExisting;
    // for one from openListedFile the system is asked. False when not open.
    bool isRegularFile() noexcept;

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

    FileHandle(Native fd, std::int64_t sizeAtOpen, bool listed = false) noexcept
        : fd_(fd), sizeAtOpen_(sizeAtOpen), listed_(listed) {}

    // The platform's half of readAt. readOnce: one read of `count` bytes (1 to readAt's
    // chunk size) at `offset` (0 or more, offset + count representable) of the open
    // file, into `dst`; the platform retries a read that the system interrupted. The
    // bytes read (fewer than `count` when the system gave fewer), 0 at or past the end
    // of the file, or -1 on a read error with the platform's last error set.
    std::int64_t readOnce(std::int64_t offset, unsigned char* dst, std::size_t count) noexcept;
    // Sets the platform's last error for a readAt refused before any read: invalid
    // arguments, or a failure injected by the fault hook.
    enum class ReadRefusal { InvalidArgument, Injected };
    static void noteReadRefusal(ReadRefusal why) noexcept;

    Native fd_ = kClosed;
    std::int64_t sizeAtOpen_ = -1;
    // Opened by openListedFile without checking its kind: a read that ends short of
    // `count` is the end of the file (it is a regular file), and isRegularFile() asks.
    bool listed_ = false;
};

// Test seam for fault injection: when a hook is installed, every file operation above
// asks it first and fails as if the system had refused the call when it answers true
// (open: no handle; read and size: -1; close: false, with the descriptor released).
// Operations on a handle that is not open fail without asking. With no hook installed
// the cost is one relaxed atomic load per operation.
// Not for production use; install and remove it only while no other thread uses files.
// Write and Sync are NewFile's (support/NewFile.h): write() and the syncs.
enum class FileOp { Open, Read, Size, Close, Write, Sync };
using FileFaultHook = bool (*)(FileOp op, void* context);
void setFileFaultHook(FileFaultHook hook, void* context) noexcept;

}  // namespace tavorne
