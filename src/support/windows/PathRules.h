// How this platform's paths and names work. Found through the platform's include
// directory (support/windows/ here), which the build picks.
#pragma once

namespace tavorne {

// The separator between a directory and a name.
inline constexpr char kPathSeparator = '\\';
// Whether the directory listing matches names without regard to letter case.
inline constexpr bool kListingIgnoresCase = true;

}  // namespace tavorne
