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
// Windows, as its file search does, without (there "5.Q" matches "*.q"). Empty when nothing matches or the directory cannot be read
// (a read error part-way also gives an empty listing); nothing is reported. Throws
// nothing but std::bad_alloc. Safe to call from several threads at once.
std::vector<std::string> listFiles(const std::string& directory, const std::string& pattern);

}  // namespace tavorne
