// Directory listing with a wildcard pattern, implemented per platform.
#pragma once

#include <string>
#include <vector>

namespace tavorne {

// The separator between a directory and a name in this platform's paths.
inline constexpr char kPathSeparator = '/';

// Names (without directory) of the entries of `directory` that match the wildcard
// `pattern` ("*" any run, "?" one character), in the order the platform yields them.
// Entries are not filtered by kind. Empty when nothing matches or the directory cannot
// be read; nothing is reported.
std::vector<std::string> listFiles(const std::string& directory, const std::string& pattern);

}  // namespace tavorne
