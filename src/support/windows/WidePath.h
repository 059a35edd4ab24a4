// Narrow paths (support/PathEncoding.h) as the "W" calls of Windows take them. Used by
// the Windows sources of the platform layer only.
#pragma once

#include <optional>
#include <string>

namespace tavorne {

// The code page of narrow paths: CP_ACP, or CP_UTF8 after useUtf8Paths().
unsigned narrowPathCodePage() noexcept;

// `path` in UTF-16 for a "W" call: converted as the "A" calls convert it, and, when it
// is MAX_PATH (260) UTF-16 units or longer, made absolute (GetFullPathNameW, which
// resolves "." and "..", turns "/" into "\" and drops trailing dots and spaces as the
// "A" calls do) and given the long-path prefix ("\\?\", "\\?\UNC\" for "\\server\...").
// A path that already has the prefix is used as is. Empty when `path` is empty, holds
// a NUL, or does not convert. Throws std::bad_alloc.
std::wstring widePath(const std::string& path);

// A UTF-16 name (from a directory listing) in the narrow paths' encoding; nothing when
// that encoding cannot hold it exactly (no best-fit letters). Throws std::bad_alloc.
std::optional<std::string> narrowName(const wchar_t* name);

}  // namespace tavorne
