// The in-memory file system's state, shared by its sources (not by its users): the
// entries by full path and the table of open handles, whose index is a handle's value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavorne::memfs {

struct Node {
    enum class Kind { File, Directory };
    Kind kind = Kind::File;
    bool writable = true;
    std::vector<std::uint8_t> bytes;
};

struct FileSystem {
    std::map<std::string, std::shared_ptr<Node>> entries;
    std::vector<std::shared_ptr<Node>> handles;  // null: a free slot

    static FileSystem& instance();
    std::shared_ptr<Node> find(const std::string& path) const;
    // Removes every entry below `path` (not `path` itself).
    void removeUnder(const std::string& path);
};

}  // namespace tavorne::memfs
