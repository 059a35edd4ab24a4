// FileHandle over the in-memory file system (fuzz builds only; see MemoryFileSystem.h).
// A handle's value is its slot in the table of open handles, which holds the node.
#include "support/FileHandle.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "MemoryNodes.h"
#include "support/DirectoryHandle.h"
#include "support/FileFaultInjection.h"

namespace tavorne {
namespace {

using memfs::FileSystem;
using memfs::Node;

// A free slot for `node`; -1 when memory runs out.
std::intptr_t takeSlot(std::shared_ptr<Node> node) noexcept {
    FileSystem& fs = FileSystem::instance();
    for (std::size_t i = 0; i < fs.handles.size(); ++i) {
        if (fs.handles[i] == nullptr) {
            fs.handles[i] = std::move(node);
            return static_cast<std::intptr_t>(i);
        }
    }
    try {
        fs.handles.push_back(std::move(node));
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    return static_cast<std::intptr_t>(fs.handles.size() - 1);
}

Node* nodeOf(std::intptr_t fd) noexcept {
    FileSystem& fs = FileSystem::instance();
    return fd >= 0 && static_cast<std::size_t>(fd) < fs.handles.size() ? fs.handles[static_cast<std::size_t>(fd)].get()
                                                                       : nullptr;
}

std::shared_ptr<Node> lookUp(const std::string& path) noexcept {
    if (path.find('\0') != std::string::npos) return nullptr;
    try {
        return FileSystem::instance().find(path);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// The in-memory opens set errno as the Linux ones do.
FileHandle::Refusal FileHandle::lastOpenRefusal() noexcept {
    return errno == EACCES || errno == EPERM || errno == EROFS ? Refusal::Permission : Refusal::Other;
}

FileHandle FileHandle::openExisting(const std::string& path, Access access) noexcept {
    if (path.find('\0') != std::string::npos) return FileHandle();
    if (injectedFault(FileOp::Open)) {
        errno = EACCES;
        return FileHandle();
    }
    std::shared_ptr<Node> node = lookUp(path);
    if (node == nullptr) {
        errno = ENOENT;
        return FileHandle();
    }
    if (node->kind != Node::Kind::File) {
        // O_RDWR on a directory fails with EISDIR; O_RDONLY opens and the kind check refuses.
        errno = EISDIR;
        return FileHandle();
    }
    if (access == Access::ReadWrite && !node->writable) {
        errno = EACCES;
        return FileHandle();
    }
    const auto size = static_cast<std::int64_t>(node->bytes.size());
    const std::intptr_t fd = takeSlot(std::move(node));
    if (fd < 0) return FileHandle();
    return FileHandle(fd, size);
}

FileHandle FileHandle::openListedFile(const DirectoryHandle& /*directory*/, const std::string& path,
                                      std::size_t nameStart, Access access) noexcept {
    if (path.find('\0') != std::string::npos || nameStart > path.size()) return FileHandle();
    if (injectedFault(FileOp::Open)) {
        errno = EACCES;
        return FileHandle();
    }
    std::shared_ptr<Node> node = lookUp(path);
    if (node == nullptr) {
        errno = ENOENT;
        return FileHandle();
    }
    // Opened without a look at its kind, as the Linux layer opens a listed name; a
    // directory cannot be opened for writing, and its reads fail.
    if (node->kind == Node::Kind::Directory && access == Access::ReadWrite) {
        errno = EISDIR;
        return FileHandle();
    }
    if (access == Access::ReadWrite && !node->writable) {
        errno = EACCES;
        return FileHandle();
    }
    const std::intptr_t fd = takeSlot(std::move(node));
    if (fd < 0) return FileHandle();
    return FileHandle(fd, -1, true);
}

bool FileHandle::isRegularFile() noexcept {
    const Node* node = isOpen() ? nodeOf(fd_) : nullptr;
    return node != nullptr && node->kind == Node::Kind::File;
}

std::int64_t FileHandle::readOnce(std::int64_t offset, unsigned char* dst, std::size_t count) noexcept {
    const Node* node = nodeOf(fd_);
    if (node == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (node->kind != Node::Kind::File) {
        errno = EISDIR;
        return -1;
    }
    const auto size = static_cast<std::uint64_t>(node->bytes.size());
    const auto at = static_cast<std::uint64_t>(offset);
    if (at >= size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(count, size - at);
    std::memcpy(dst, node->bytes.data() + at, static_cast<std::size_t>(n));
    return static_cast<std::int64_t>(n);
}

void FileHandle::noteReadRefusal(ReadRefusal why) noexcept { errno = why == ReadRefusal::Injected ? EIO : EINVAL; }

std::int64_t FileHandle::size() noexcept {
    if (!isOpen()) {
        errno = EBADF;
        return -1;
    }
    if (injectedFault(FileOp::Size)) {
        errno = EIO;
        return -1;
    }
    const Node* node = nodeOf(fd_);
    if (node == nullptr) return -1;
    // A directory's size as fstat gives it (a block, on most file systems).
    return node->kind == Node::Kind::File ? static_cast<std::int64_t>(node->bytes.size()) : 4096;
}

bool FileHandle::close() noexcept {
    if (!isOpen()) return true;
    const std::intptr_t fd = fd_;
    fd_ = kClosed;
    const bool injected = injectedFault(FileOp::Close);
    FileSystem& fs = FileSystem::instance();
    if (fd >= 0 && static_cast<std::size_t>(fd) < fs.handles.size()) fs.handles[static_cast<std::size_t>(fd)].reset();
    if (injected) {
        errno = EIO;
        return false;
    }
    return true;
}

}  // namespace tavorne
