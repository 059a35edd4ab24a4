// Linux paths are bytes: there is no encoding to choose.
#include "support/PathEncoding.h"

namespace tavorne {

// Paths pass between std::string and std::filesystem::path with their bytes unchanged, so the
// UTF-8 setup and the prefix removal have nothing to do. The functions that take ec forward to
// std::filesystem and report its errors there.
void useUtf8Paths() noexcept {}

std::filesystem::path filesystemPath(const std::string& path) { return std::filesystem::path(path); }

std::string narrowPath(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path withoutLongPathPrefix(const std::filesystem::path& path) { return path; }

std::filesystem::path absolutePath(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::absolute(path, ec);
}

std::filesystem::path canonicalPath(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::canonical(path, ec);
}

std::filesystem::path weaklyCanonicalPath(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::weakly_canonical(path, ec);
}

bool createDirectories(const std::filesystem::path& path, std::error_code& ec) {
    // The returned bool is false when the directory already exists, so success is read from ec
    // instead.
    std::filesystem::create_directories(path, ec);
    return !ec;
}

}  // namespace tavorne
