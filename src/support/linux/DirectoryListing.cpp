// Wildcard directory listing over opendir/readdir and fnmatch.
#include "support/DirectoryListing.h"

#include <dirent.h>
#include <fnmatch.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace tavorne {
namespace {

struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
};

// The names matching `pattern` handed to `keep(name, entry)`, in the order readdir
// yields them; false when the listing fails part-way (after names were kept).
template <class Keep>
bool forEachMatch(const std::string& directory, const std::string& pattern, Keep&& keep) {
    // The search covers directory + "/" + pattern, so the directory opened is
    // directory + "/": an empty directory names the root, as segment paths do.
    const std::string dirPath = directory + kPathSeparator;
    if (dirPath.find('\0') != std::string::npos || pattern.find('\0') != std::string::npos) {
        return true;
    }
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) {
        if (errno == ENOMEM) throw std::bad_alloc();  // not an empty directory
        return true;
    }
    DirCloser closer{dir};
    // "*" followed by plain characters (as "*.q") matches exactly the names that end in
    // them: a comparison instead of fnmatch per name.
    const bool suffixOnly = pattern.size() >= 1 && pattern[0] == '*' &&
                            pattern.find_first_of("*?[\\", 1) == std::string::npos;
    const std::size_t suffixSize = pattern.size() - 1;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            return errno == 0;  // else a listing cut short by an error
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        bool matches = false;
        if (suffixOnly) {
            const std::size_t length = std::strlen(name);
            matches = length >= suffixSize &&
                      std::memcmp(name + length - suffixSize, pattern.data() + 1, suffixSize) == 0;
        } else {
            matches = ::fnmatch(pattern.c_str(), name, 0) == 0;
        }
        if (matches) keep(name, *entry);
    }
}

}  // namespace

std::vector<std::string> listFiles(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> names;
    if (!forEachMatch(directory, pattern, [&](const char* name, const dirent&) { names.emplace_back(name); })) {
        names.clear();  // a listing cut short by an error is no listing
    }
    return names;
}

std::vector<ListedFile> listFilesWithKinds(const std::string& directory, const std::string& pattern) {
    std::vector<ListedFile> files;
    const auto keep = [&](const char* name, const dirent& entry) {
        files.push_back(ListedFile{std::string(name), entry.d_type == DT_REG});
    };
    if (!forEachMatch(directory, pattern, keep)) {
        files.clear();
    }
    return files;
}

std::string directoryListingError(const std::string& directory) {
    if (directory.find('\0') != std::string::npos) return std::generic_category().message(EINVAL);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        const int error = errno;
        if (error == ENOMEM) throw std::bad_alloc();
        return std::generic_category().message(error);
    }
    ::closedir(dir);
    return std::string();
}

}  // namespace tavorne
