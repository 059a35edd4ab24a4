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

}  // namespace

std::vector<std::string> listFiles(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> names;
    // The search covers directory + "/" + pattern, so the directory opened is
    // directory + "/": an empty directory names the root, as segment paths do.
    const std::string dirPath = directory + kPathSeparator;
    if (dirPath.find('\0') != std::string::npos || pattern.find('\0') != std::string::npos) {
        return names;
    }
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) {
        if (errno == ENOMEM) throw std::bad_alloc();  // not an empty directory
        return names;
    }
    DirCloser closer{dir};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                names.clear();  // a listing cut short by an error is no listing
            }
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (::fnmatch(pattern.c_str(), name, 0) == 0) {
            names.emplace_back(name);
        }
    }
    return names;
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
