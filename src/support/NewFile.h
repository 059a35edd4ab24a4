// Writing a new file and making it durable, for the command-line tool's recover: the
// library itself never writes a file and does not use this. Owning and moving the
// descriptor are the same everywhere (support/NewFile.cpp); the rest is per platform
// (support/linux/NewFile.cpp, support/windows/NewFile.cpp).
//
// The way to a file that is either whole or absent: create it under a temporary name
// with create(), write() it, syncAndClose() it, then renameNoReplace() it to its final
// name and syncDirectory() the directory, so that the rename itself survives a crash.
// The way to a directory that is whole or absent: write its files in a staging
// directory beside it, close() them and sync their file system once at the end
// (support/FileSystemSync.h) or, where that cannot be done, startSync() each when
// written and syncAndClose() them in batches (so the disk is not waited for once per
// file), syncDirectory() the staging
// directory, renameDirectoryOver() it to its final name, and syncDirectory() the parent.
// Nothing here throws.
//
// The file layer's fault hook (setFileFaultHook in FileHandle.h) reaches write()
// (FileOp::Write) and the syncs (FileOp::Sync), so that tests can fail them.
#pragma once

#include <cstddef>
#include <string>

namespace tavorne {

class NewFile {
public:
    NewFile() noexcept = default;
    ~NewFile();  // closes without syncing when still open
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates `path` for writing; fails (a handle that is not open) when anything of
    // that name exists already or the file cannot be made. The permissions are those
    // of a new file of the process (read and write for its owner, read for others, less
    // the process's mask).
    static NewFile create(const std::string& path) noexcept;

    bool isOpen() const noexcept { return fd_ >= 0; }

    // Appends all `count` bytes, retrying interrupted and partial writes. False when
    // they could not all be written (the file then holds some of them).
    bool write(const void* data, std::size_t count) noexcept;

    // Starts bringing the bytes written so far to the disk without waiting for them
    // (Linux: sync_file_range with SYNC_FILE_RANGE_WRITE; nothing on Windows), so that a
    // later syncAndClose() finds them written. False when the system refused; nothing
    // is promised until syncAndClose() succeeds.
    bool startSync() noexcept;

    // Brings the file's bytes to the disk and closes it. False when either failed; the
    // handle is closed afterwards in every case.
    bool syncAndClose() noexcept;

    // Closes the file without syncing it (a FileSystemSync, support/FileSystemSync.h,
    // is to bring it to the disk). False when the close reported an error; the handle
    // is closed afterwards in every case.
    bool close() noexcept;

private:
    explicit NewFile(int fd) noexcept : fd_(fd) {}
    // Closes the descriptor, when open, without syncing (per platform).
    void release() noexcept;
    int fd_ = -1;
};

// Renames `from` to `to` in the same directory or file system; fails, changing
// nothing, when `to` exists.
bool renameNoReplace(const std::string& from, const std::string& to) noexcept;

// Brings the directory's entries (new names, renames) to the disk.
bool syncDirectory(const std::string& path) noexcept;

// Puts the directory `from` under the name `to` on the same file system, where `to` is
// absent or an empty directory (which it replaces); fails when `to` is anything else.
// Linux: one rename(2), so at every moment `to` is the old empty directory (or nothing)
// or the whole new one. Windows cannot rename over a directory: an empty `to` is
// removed first, then `from` is moved onto the free name (MoveFileExA, written
// through), so a crash between the two leaves nothing at `to` and `from` as it was.
bool renameDirectoryOver(const std::string& from, const std::string& to) noexcept;

}  // namespace tavorne
