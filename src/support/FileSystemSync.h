// Bringing everything written to one file system to the disk in one step, where the
// platform can: on Linux syncfs(2) on a directory of that file system, held open from
// before the writes, which also reports the write-back errors of any file there since
// it was opened (so a failed write of one of ours is not missed; one of another
// program's is reported too, which errs on the safe side). Windows has no such call
// for a user: there the handle never opens and files are synced one by one
// (NewFile::syncAndClose). Implemented per platform (support/linux/FileSystemSync.cpp,
// support/windows/FileSystemSync.cpp). Nothing here throws.
#pragma once

#include <string>

namespace tavorne {

class FileSystemSync {
public:
    FileSystemSync() noexcept = default;
    ~FileSystemSync();
    FileSystemSync(FileSystemSync&& other) noexcept;
    FileSystemSync& operator=(FileSystemSync&& other) noexcept;
    FileSystemSync(const FileSystemSync&) = delete;
    FileSystemSync& operator=(const FileSystemSync&) = delete;

    // Holds `directory` open for a later sync(). Open it before writing the files that
    // sync() is to cover. A handle that is not open where the platform cannot do this
    // or the directory does not open.
    static FileSystemSync open(const std::string& directory) noexcept;

    bool isOpen() const noexcept { return fd_ >= 0; }

    // Brings every file of the file system to the disk; false when that failed, or a
    // write-back error was met since open(), or the handle is not open.
    bool sync() noexcept;

private:
    int fd_ = -1;
};

}  // namespace tavorne
