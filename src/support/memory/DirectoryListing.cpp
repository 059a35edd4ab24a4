// Wildcard listing over the in-memory file system (fuzz builds only): the entries
// directly inside the directory, in name order, matched as the Linux layer matches.
#include "support/DirectoryListing.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "MemoryNodes.h"

namespace tavorne {
namespace {

using memfs::FileSystem;
using memfs::Node;

template <class Keep>
void forEachMatch(const std::string& directory, const std::string& pattern, Keep&& keep) {
    if (directory.find('\0') != std::string::npos || pattern.find('\0') != std::string::npos) return;
    const FileSystem& fs = FileSystem::instance();
    // The directory must exist as one, except the root (an empty directory), which always does.
    if (!directory.empty()) {
        const std::shared_ptr<Node> dir = fs.find(directory);
        if (dir == nullptr || dir->kind != Node::Kind::Directory) return;
    }
    const std::string prefix = directory + kPathSeparator;
    for (auto it = fs.entries.lower_bound(prefix);
         it != fs.entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const char* name = it->first.c_str() + prefix.size();
        if (name[0] == '\0' || std::strchr(name, kPathSeparator) != nullptr) continue;
        if (::fnmatch(pattern.c_str(), name, 0) == 0) keep(name, *it->second);
    }
}

}  // namespace

std::vector<std::string> listFiles(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> names;
    forEachMatch(directory, pattern, [&](const char* name, const Node&) { names.emplace_back(name); });
    return names;
}

std::vector<ListedFile> listFilesWithKinds(const std::string& directory, const std::string& pattern) {
    std::vector<ListedFile> files;
    forEachMatch(directory, pattern, [&](const char* name, const Node& node) {
        files.push_back(ListedFile{std::string(name), node.kind == Node::Kind::File});
    });
    return files;
}

std::string directoryListingError(const std::string& directory) {
    const std::shared_ptr<Node> dir = FileSystem::instance().find(directory);
    if (dir == nullptr) return std::generic_category().message(ENOENT);
    if (dir->kind != Node::Kind::Directory) return std::generic_category().message(ENOTDIR);
    return std::string();
}

}  // namespace tavorne
