// Narrow paths turned into UTF-16 (MultiByteToWideChar, WideCharToMultiByte,
// GetFullPathNameW), in the process's ANSI code page or in UTF-8.
#include "support/PathEncoding.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <new>
#include <system_error>
#include <vector>

#include "WidePath.h"

namespace tavorne {
namespace {

// Code page shared by the narrow path conversions here: CP_ACP until useUtf8Paths() stores
// CP_UTF8. A string made before that switch is not converted again, so the switch belongs before
// the first narrow path is made. widePath leads from narrow to wide and may add the long-path
// prefix; narrowPath leads back and takes it off.
std::atomic<unsigned> gCodePage{CP_ACP};

// The "A" calls take paths up to MAX_PATH - 1 characters; past that the prefix is
// needed. Directories are shorter still for some calls (248 for CreateDirectory), so
// the prefix is used from 248 on.
constexpr std::size_t kPrefixFrom = 248;

// Asks for the length first, then fills a string of that length. A failure gives an empty string,
// just as empty input does, so callers that need to tell them apart must look at `text`.
std::wstring toWide(const std::string& text, unsigned codePage) {
    if (text.empty()) return std::wstring();
    const int units = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), units) != units) {
        return std::wstring();
    }
    return wide;
}

// Takes either slash, and "\\.\" as well as "\\?\", so "//?/C:/x" counts as prefixed and widePath
// leaves it alone.
bool hasLongPathPrefix(const std::wstring& path) noexcept {
    return path.size() >= 4 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/') &&
           (path[2] == L'?' || path[2] == L'.') && (path[3] == L'\\' || path[3] == L'/');
}

}  // namespace

void useUtf8Paths() noexcept { gCodePage.store(CP_UTF8); }

// Independent of gCodePage. With flags of 0, an unpaired surrogate becomes U+FFFD instead of
// failing, whereas narrowName refuses it. `text` must end in a NUL.
std::string utf8FromUtf16(const wchar_t* text) {
    const std::size_t length = std::wcslen(text);
    if (length == 0) return std::string();
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), bytes, nullptr, nullptr);
    return out;
}

unsigned narrowPathCodePage() noexcept { return gCodePage.load(); }

std::filesystem::path filesystemPath(const std::string& path) {
    std::wstring wide = widePath(path);
    if (wide.empty() && !path.empty()) return std::filesystem::path(path);  // as the runtime reads it
    return std::filesystem::path(std::move(wide));
}

// Undoes what widePath adds: "\\?\UNC\server\share" becomes "\\server\share".
std::filesystem::path withoutLongPathPrefix(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    // "\\?\C:\..." and "\\?\UNC\server\...", as widePath makes them.
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) return std::filesystem::path(L"\\\\" + wide.substr(8));
    // In "\\?\C:\dir" the colon is at index 5 and the backslash at 6, and dropping 4 units leaves
    // "C:\dir". Other prefixed forms, such as volume names, mean nothing without the prefix and
    // keep it.
    if (wide.size() >= 7 && wide.rfind(L"\\\\?\\", 0) == 0 && wide[5] == L':' && wide[6] == L'\\') {
        return std::filesystem::path(wide.substr(4));
    }
    return path;
}

// Lossy where narrowName is strict: a character the code page lacks is replaced without any sign
// of it.
std::string narrowPath(const std::filesystem::path& path) {
    const std::wstring wide = withoutLongPathPrefix(path).native();
    if (wide.empty()) return std::string();
    const unsigned codePage = narrowPathCodePage();
    const int bytes =
        ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

namespace {

// Stricter than hasLongPathPrefix: backslashes and "?" only, the form widePath makes.
bool hasPrefix(const std::filesystem::path& path) { return path.native().rfind(L"\\\\?\\", 0) == 0; }

}  // namespace

std::filesystem::path absolutePath(const std::filesystem::path& path, std::error_code& ec) {
    if (!hasPrefix(path)) return std::filesystem::absolute(path, ec);
    ec.clear();
    return path;
}

// For a prefixed path only existence is checked; links are not resolved, and any failure to read
// the attributes is reported as "no such file".
std::filesystem::path canonicalPath(const std::filesystem::path& path, std::error_code& ec) {
    if (!hasPrefix(path)) return std::filesystem::canonical(path, ec);
    ec.clear();
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::filesystem::path();
    }
    return path;
}

std::filesystem::path weaklyCanonicalPath(const std::filesystem::path& path, std::error_code& ec) {
    if (!hasPrefix(path)) return std::filesystem::weakly_canonical(path, ec);
    ec.clear();
    return path;
}

// Climbs from `path` to the nearest ancestor that exists, then creates downwards. With only "C:\a"
// there, "C:\a\b\c" collects c, then b, and the reverse walk creates b before c. True also when
// nothing had to be created.
bool createDirectories(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = path; ::GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES;) {
        missing.push_back(p);
        const std::filesystem::path parent = p.parent_path();
        // A root is its own parent, and a single relative name has an empty one; without this the
        // climb would not end.
        if (parent.empty() || parent == p) break;
        p = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // A directory that someone else created since the climb is no error.
        if (::CreateDirectoryW(it->c_str(), nullptr) == 0 && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
            return false;
        }
    }
    return true;
}

std::wstring widePath(const std::string& path) {
    // A "W" call would stop at the NUL and act on a shorter, different path.
    if (path.find('\0') != std::string::npos) return std::wstring();
    std::wstring wide = toWide(path, narrowPathCodePage());
    if (wide.size() < kPrefixFrom || hasLongPathPrefix(wide)) return wide;
    // With no buffer the call returns the size including the terminating NUL, with one the length
    // without it: a path of 300 units gives need = 301 and got = 300. So got >= need means the
    // path grew between the calls, and the unprefixed form is returned.
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return wide;
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return wide;
    full.resize(got);
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    }
    return L"\\\\?\\" + full;
}

std::optional<std::string> narrowName(const wchar_t* name) {
    const unsigned codePage = narrowPathCodePage();
    const std::size_t length = std::wcslen(name);
    if (length == 0) return std::string();
    const bool utf8 = codePage == CP_UTF8;
    // Each encoding has its own test for an exact conversion: UTF-8 fails on invalid UTF-16
    // through the flag and requires a null `used`, while other code pages report a replaced
    // character through `usedDefault`.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = utf8 ? nullptr : &usedDefault;
    const int bytes = ::WideCharToMultiByte(codePage, flags, name, static_cast<int>(length), nullptr, 0, nullptr, used);
    if (bytes <= 0 || usedDefault) return std::nullopt;
    std::string out(static_cast<std::size_t>(bytes), '\0');
    if (::WideCharToMultiByte(codePage, flags, name, static_cast<int>(length), out.data(), bytes, nullptr, used) != bytes ||
        usedDefault) {
        return std::nullopt;
    }
    return out;
}

}  // namespace tavorne
