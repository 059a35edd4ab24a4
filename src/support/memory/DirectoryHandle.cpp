// DirectoryHandle over the in-memory file system (fuzz builds only): it holds nothing,
// and files are opened by their full paths, as the contract allows.
#include "support/DirectoryHandle.h"

#include <utility>

namespace tavorne {

DirectoryHandle::~DirectoryHandle() = default;

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    native_ = std::exchange(other.native_, kClosed);
    return *this;
}

DirectoryHandle DirectoryHandle::open(const std::string& /*directory*/) noexcept { return DirectoryHandle(); }

}  // namespace tavorne
