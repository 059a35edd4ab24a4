// Linux paths are bytes: there is no encoding to choose.
#include "support/PathEncoding.h"

namespace tavorne {

void useUtf8Paths() noexcept {}

std::filesystem::path filesystemPath(const std::string& path) { return std::filesystem::path(path); }

std::string narrowPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace tavorne
