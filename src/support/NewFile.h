// Writing a new file and making it durable, for the command-line tool's recover: the
// library itself never writes a file and does not use this. Owning and moving the
// descriptor are the same everywhere (support/NewFile.cpp); the rest is per platform
// (support/linux/NewFile.cpp, support/windows/NewFile.cpp).
//
// The way to a file that is either whole or absent: create it under a temporary name
// with create(), write() it, syncAndClose() it, then renameNoReplace() it to its final
// name and syncDirectory() the directory, so that the rename itself survives a crash.
// Nothing here throws.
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

    // Brings the file's bytes to the disk and closes it. False when either failed; the
    // handle is closed afterwards in every case.
    bool syncAndClose() noexcept;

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

}  // namespace tavorne
