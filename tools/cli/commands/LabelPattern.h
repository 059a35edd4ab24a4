// Shell-style patterns on a label's bytes, for --label: "*" any run of bytes, "?" one
// byte, "[abc]", "[a-z]" and "[!a-z]" (or "[^a-z]") one byte of (or not of) a set, and
// a backslash takes the next byte as it is. Bytes are compared as they are: no case
// folding, no decoding ("?" matches one byte of a UTF-8 character).
#pragma once

#include <string>
#include <string_view>

namespace tavorne::cli {

bool labelMatches(std::string_view pattern, std::string_view label) noexcept;

// What makes `pattern` malformed, for a usage error: a "[" whose set is never closed
// by "]", or a backslash at the end with nothing to take. Empty for a sound pattern.
std::string labelPatternProblem(std::string_view pattern);

}  // namespace tavorne::cli
