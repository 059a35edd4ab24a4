// Windows syncs a whole volume only through a handle to the volume, which needs an
// administrator: the handle never opens, and files are synced one by one.
#include "support/FileSystemSync.h"

#include <utility>

namespace tavorne {

FileSystemSync::~FileSystemSync() = default;

FileSystemSync::FileSystemSync(FileSystemSync&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileSystemSync& FileSystemSync::operator=(FileSystemSync&& other) noexcept {
    fd_ = std::exchange(other.fd_, -1);
    return *this;
}

FileSystemSync FileSystemSync::open(const std::string&) noexcept { return FileSystemSync(); }

bool FileSystemSync::sync() noexcept { return false; }

}  // namespace tavorne
