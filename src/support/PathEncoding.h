// How the library's narrow strings name files. Implemented per platform
// (support/linux/PathEncoding.cpp, support/windows/PathEncoding.cpp).
//
// Linux: a path is bytes, as the system takes them; nothing to choose.
// Windows: a path is text in the process's ANSI code page by default (GetACP(), as the
// "A" calls of Windows and the DLL's hosts take it). The platform layer turns it into
// UTF-16 and uses the "W" calls, with the long-path prefix ("\\?\") for a path of
// MAX_PATH or more, so every path the "A" calls take works as it did there and longer
// ones work too. Names that a listing yields come back in the same encoding; a name
// that the encoding cannot hold is not listed. A program that takes its arguments as
// UTF-16 (the tool) chooses UTF-8 instead with useUtf8Paths().
#pragma once

#include <filesystem>
#include <string>

namespace tavorne {

// From now on narrow paths are UTF-8 (Windows; nothing on Linux). Called once at the
// start of a program, before any other thread runs; the DLL never calls it.
void useUtf8Paths() noexcept;

// Windows: `text` (UTF-16, NUL-terminated) as UTF-8; an unpaired surrogate becomes
// U+FFFD. Throws std::bad_alloc. Not implemented on Linux.
std::string utf8FromUtf16(const wchar_t* text);

// `path` as std::filesystem takes it on this platform: as it is on Linux; on Windows
// converted as the platform layer converts it (with the long-path prefix where it
// needs one), since std::filesystem would read narrow text in the ANSI code page and
// stop at MAX_PATH. Throws std::bad_alloc.
std::filesystem::path filesystemPath(const std::string& path);

// The inverse of filesystemPath(): `path` as a narrow path again (Linux: its bytes;
// Windows: in the narrow paths' encoding, without the long-path prefix that
// filesystemPath() adds again where it is needed). Throws std::bad_alloc.
std::string narrowPath(const std::filesystem::path& path);

// `path` without the long-path prefix ("\\?\C:\..." -> "C:\...", "\\?\UNC\s\..." ->
// "\\s\..."), for comparing paths by their parts: only for looking at, since the
// system may need the prefix to open it. Linux: `path` as it is.
std::filesystem::path withoutLongPathPrefix(const std::filesystem::path& path);

// std::filesystem::absolute, canonical and weakly_canonical (the error_code forms) for
// the paths that filesystemPath() makes. Linux: those calls. Windows: std::filesystem cannot take
// a path with the long-path prefix apart (it reads "\\?" as a server's name), so such
// a path, which is absolute and normalised already, is taken as it is (canonicalPath:
// when it exists); std::filesystem follows no links there in any case. Others go to
// those calls. Throws std::bad_alloc.
std::filesystem::path absolutePath(const std::filesystem::path& path, std::error_code& ec);
std::filesystem::path canonicalPath(const std::filesystem::path& path, std::error_code& ec);
std::filesystem::path weaklyCanonicalPath(const std::filesystem::path& path, std::error_code& ec);

// std::filesystem::create_directories for the paths that filesystemPath() makes: the
// missing directories from the last one that exists on, one by one. False, with `ec`
// set, when one cannot be made.
bool createDirectories(const std::filesystem::path& path, std::error_code& ec);

}  // namespace tavorne
