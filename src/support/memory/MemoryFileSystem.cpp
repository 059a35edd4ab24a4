/*
 * Keeps files and directories as nodes in one ordered map keyed by full path, inside the single
 * FileSystem that the functions here share. Changing the tree means adding, erasing or re-keying
 * entries, and shared ownership lets a node outlive its entry while a handle still holds it.
 * Parent entries are neither created nor checked.
 */
#include "MemoryFileSystem.h"

#include <cstring>
#include <map>
#include <memory>

#include "MemoryNodes.h"

namespace tavorne::memfs {

FileSystem& FileSystem::instance() {
    static FileSystem fs;
    return fs;
}

std::shared_ptr<Node> FileSystem::find(const std::string& path) const {
    const auto it = entries.find(path);
    return it == entries.end() ? nullptr : it->second;
}

// Keys are sorted, so the paths that start with the prefix lie together from lower_bound on. The
// trailing slash keeps siblings out: for "a/b" this erases "a/b/c" but leaves "a/b" and "a/bc".
void FileSystem::removeUnder(const std::string& path) {
    const std::string prefix = path + '/';
    for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        it = entries.erase(it);
    }
}

void clear() { FileSystem::instance().entries.clear(); }

void writeFile(const std::string& path, const void* bytes, std::size_t size) {
    FileSystem& fs = FileSystem::instance();
    fs.removeUnder(path);
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::File;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    if (size > 0) node->bytes.assign(p, p + size);
    fs.entries[path] = std::move(node);
}

void makeDirectory(const std::string& path) {
    FileSystem& fs = FileSystem::instance();
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Directory;
    fs.entries[path] = std::move(node);
}

bool remove(const std::string& path) {
    FileSystem& fs = FileSystem::instance();
    if (fs.entries.erase(path) == 0) return false;
    fs.removeUnder(path);
    return true;
}

bool rename(const std::string& from, const std::string& to) {
    FileSystem& fs = FileSystem::instance();
    std::shared_ptr<Node> node = fs.find(from);
    if (node == nullptr) return false;
    // Returning here keeps a directory's contents, which removeUnder(to) below would erase.
    if (from == to) return true;
    fs.entries.erase(from);
    fs.removeUnder(to);
    fs.entries[to] = std::move(node);
    return true;
}

void setWritable(const std::string& path, bool writable) {
    if (const std::shared_ptr<Node> node = FileSystem::instance().find(path)) node->writable = writable;
}

// The pointer leads into the node without keeping it alive: once the entry is replaced or removed,
// only an open handle does.
std::vector<std::uint8_t>* fileBytes(const std::string& path) {
    const std::shared_ptr<Node> node = FileSystem::instance().find(path);
    return node != nullptr && node->kind == Node::Kind::File ? &node->bytes : nullptr;
}

std::size_t openHandles() {
    std::size_t n = 0;
    for (const auto& slot : FileSystem::instance().handles) n += slot != nullptr ? 1 : 0;
    return n;
}

}  // namespace tavorne::memfs
