// Wildcard directory listing over the file search (FindFirstFileW, FindNextFileW,
// FindClose, on the path that WidePath.h makes of the narrow one; the names found are
// turned back into narrow ones, and a name the narrow encoding cannot hold is left out). The search matches names without regard to case, as Windows does; each
// name it yields is matched once more against the pattern, so that a match found only
// through a file's short (8.3) alias is not listed.
#include "support/DirectoryListing.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "WidePath.h"

namespace tavorne {
namespace {

struct SearchCloser {
    HANDLE search;
    ~SearchCloser() { ::FindClose(search); }
};

char lowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The path for a "W" call; ERROR_INVALID_NAME (as for an "A" call given such a name)
// when it does not convert.
std::wstring wideOrInvalid(const std::string& path) {
    std::wstring wide = widePath(path);
    if (wide.empty()) ::SetLastError(ERROR_INVALID_NAME);
    return wide;
}

// `name` matches `pattern` ("*" any run, "?" one character), letters compared without
// regard to ASCII case.
bool matchesWildcard(const char* pattern, const char* name) noexcept {
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || (*pattern != '\0' && lowerAscii(*pattern) == lowerAscii(*name))) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

bool outOfMemory(DWORD error) noexcept {
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

// The C runtime's error number for a Win32 error of opening a directory.
int errnoOf(DWORD error) noexcept {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    default:
        return EIO;
    }
}

}  // namespace

std::string directoryListingError(const std::string& directory) {
    if (directory.find('\0') != std::string::npos) return std::generic_category().message(EINVAL);
    const std::wstring wide = wideOrInvalid(directory);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (outOfMemory(error)) throw std::bad_alloc();
        return std::generic_category().message(errnoOf(error));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::generic_category().message(ENOTDIR);
    // Whether it can be searched: an empty directory still yields "." there.
    WIN32_FIND_DATAW found;
    const std::wstring search = wideOrInvalid(directory + kPathSeparator + "*");
    const HANDLE handle = search.empty() ? INVALID_HANDLE_VALUE : ::FindFirstFileW(search.c_str(), &found);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (outOfMemory(error)) throw std::bad_alloc();
        if (error != ERROR_FILE_NOT_FOUND) return std::generic_category().message(errnoOf(error));
        return std::string();
    }
    ::FindClose(handle);
    return std::string();
}

namespace {

// The names matching `pattern` handed to `keep(name, found)`, in the order the search
// yields them; false when the search fails part-way (after names were kept).
template <class Keep>
bool forEachMatch(const std::string& directory, const std::string& pattern, Keep&& keep) {
    if (directory.find('\0') != std::string::npos || pattern.find('\0') != std::string::npos) {
        return true;
    }
    const std::wstring search = widePath(directory + kPathSeparator + pattern);
    if (search.empty()) return true;  // a name no file can have
    WIN32_FIND_DATAW found;
    const HANDLE handle = ::FindFirstFileW(search.c_str(), &found);
    if (handle == INVALID_HANDLE_VALUE) {
        if (outOfMemory(::GetLastError())) throw std::bad_alloc();  // not an empty directory
        return true;  // no match, no such directory, or no access: all give nothing
    }
    SearchCloser closer{handle};
    for (;;) {
        const std::optional<std::string> name = narrowName(found.cFileName);
        if (name && *name != "." && *name != ".." && matchesWildcard(pattern.c_str(), name->c_str())) {
            keep(*name, found);
        }
        if (::FindNextFileW(handle, &found) == 0) {
            return ::GetLastError() == ERROR_NO_MORE_FILES;  // else a listing cut short by an error
        }
    }
}

}  // namespace

std::vector<std::string> listFiles(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> names;
    if (!forEachMatch(directory, pattern, [&](const std::string& name, const WIN32_FIND_DATAW&) { names.push_back(name); })) {
        names.clear();  // a listing cut short by an error is no listing
    }
    return names;
}

std::vector<ListedFile> listFilesWithKinds(const std::string& directory, const std::string& pattern) {
    std::vector<ListedFile> files;
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    const auto keep = [&](const std::string& name, const WIN32_FIND_DATAW& found) {
        files.push_back(ListedFile{name, (found.dwFileAttributes & kNotPlain) == 0});
    };
    if (!forEachMatch(directory, pattern, keep)) {
        files.clear();
    }
    return files;
}

}  // namespace tavorne
