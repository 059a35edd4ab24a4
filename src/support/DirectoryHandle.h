// A directory held open so that files in it can be opened by name alone, without the
// system walking the directory's whole path again for each one. Implemented per
// platform (support/linux/DirectoryHandle.cpp, support/windows/DirectoryHandle.cpp);
// where the platform has no such opening, the handle holds nothing and files are
// opened by their full paths. Not thread-safe; movable, not copyable.
#pragma once

#include <cstdint>
#include <string>

#include "PathRules.h"  // kPathSeparator

namespace tavorne {

class DirectoryHandle {
public:
    DirectoryHandle() noexcept = default;
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    // Opens `directory` + kPathSeparator, the directory that segment paths and the
    // listing name (so an empty `directory` is the root). A handle that is not open
    // when that fails, and always where the platform opens files by full path only.
    static DirectoryHandle open(const std::string& directory) noexcept;

    bool isOpen() const noexcept { return native_ != kClosed; }

private:
    friend class FileHandle;  // opens files inside it
    using Native = std::intptr_t;
    static constexpr Native kClosed = -1;
    Native native_ = kClosed;
};

}  // namespace tavorne
