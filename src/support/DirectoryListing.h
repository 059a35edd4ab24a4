// Directory listing with a wildcard pattern, implemented per platform.
#pragma once

#include <string>
#include <vector>

#include "PathRules.h"  // kPathSeparator ('/', '\\' on Windows), kListingIgnoresCase

namespace tavorne {

// Names (without directory) of the entries of `directory` that match the wildcard
// `pattern` ("*" any run, "?" one character), in the order the platform yields them.
// Entries are not filtered by kind; "." and ".." are never listed. The search covers
// `directory` + kPathSeparator + `pattern`, so an empty `directory` lists the root,
// matching how segment paths are built. Linux matches names with regard to case;
// Windows, as its file search does, without (there "5.Q" matches "*.q"). Empty when
// nothing matches or the directory cannot be read (a read error part-way also gives an
// empty listing); nothing is reported. Throws
// nothing but std::bad_alloc, which it throws also when the platform cannot open the
// directory for want of memory, so that running out of memory is never taken for an
// empty directory. Safe to call from several threads at once.
std::vector<std::string> listFiles(const std::string& directory, const std::string& pattern);

// One name of a listing and what the listing itself said of its kind.
struct ListedFile {
    std::string name;
    // True when the listing reported a regular file (Linux: the entry's type as the
    // directory read gives it). False for anything else and wherever the listing does
    // not tell (some file systems; a symbolic link, whatever it leads to). A hint as
    // of the listing: the entry may change before it is opened.
    bool regular = false;
};

// listFiles with each name's kind: the same names in the same order.
std::vector<ListedFile> listFilesWithKinds(const std::string& directory, const std::string& pattern);

// Whether `directory` (the path itself, no separator added) can be opened for listing:
// empty when it can, else the platform's text for why not ("Permission denied").
// Throws std::bad_alloc when memory runs out, also when the platform refuses to open
// the directory for want of memory. Safe to call from several threads at once.
std::string directoryListingError(const std::string& directory);

}  // namespace tavorne
