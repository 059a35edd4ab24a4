/*
 * Matches label bytes against a pattern from left to right, without allocating, and goes back to
 * the latest star when a byte does not fit. The pattern check and the matcher step over sets with
 * the same helper, so they agree on where a set ends. A pattern the check refuses still means
 * something to the matcher: an unclosed '[' and a final backslash stand for themselves.
 */
#include "LabelPattern.h"

#include <cstddef>

namespace tavorne::cli {

namespace {

// Matches the set that starts after '[' at pattern[p] against `c`. Sets `end` to the
// index after its ']'; false in `ok` when the set is not closed (then '[' is literal).
bool inSet(std::string_view pattern, std::size_t p, unsigned char c, std::size_t& end, bool& ok) {
    bool negate = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negate = true;
        ++p;
    }
    bool found = false;
    bool first = true;
    // A ']' right after the '[' or the negation is a member, not the end: "[]a]" holds ']' and
    // 'a'.
    while (p < pattern.size() && (first || pattern[p] != ']')) {
        first = false;
        auto low = static_cast<unsigned char>(pattern[p]);
        if (low == '\\' && p + 1 < pattern.size()) low = static_cast<unsigned char>(pattern[++p]);
        unsigned char high = low;
        // A '-' just before the ']' is a plain member, so "[a-]" holds 'a' and '-'. A reversed
        // range such as "z-a" holds nothing.
        if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
            high = static_cast<unsigned char>(pattern[p + 2]);
            p += 2;
        }
        if (c >= low && c <= high) found = true;
        ++p;
    }
    ok = p < pattern.size();
    end = p + 1;
    return found != negate;
}

}  // namespace

std::string labelPatternProblem(std::string_view pattern) {
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == '\\') {
            if (p + 1 == pattern.size()) return "it ends with a backslash that escapes nothing";
            ++p;
        } else if (pattern[p] == '[') {
            std::size_t end = 0;
            bool ok = false;
            // Only the end of the set matters here, so the byte tested is arbitrary.
            inSet(pattern, p + 1, 0, end, ok);
            if (!ok) {
                return "the '[' at character " + std::to_string(p + 1) +
                       " opens a set that no ']' closes (write \\[ for a literal '[')";
            }
            // The loop's own ++p then lands just past the ']'.
            p = end - 1;
        }
    }
    return {};
}

bool labelMatches(std::string_view pattern, std::string_view label) noexcept {
    std::size_t p = 0, s = 0;
    std::size_t starP = std::string_view::npos, starS = 0;
    while (s < label.size()) {
        bool advanced = false;
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                starP = p++;
                starS = s;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++s;
                advanced = true;
            } else if (pc == '[') {
                std::size_t end = 0;
                bool ok = false;
                const bool match = inSet(pattern, p + 1, static_cast<unsigned char>(label[s]), end, ok);
                if (ok && match) {
                    p = end;
                    ++s;
                    advanced = true;
                } else if (!ok && label[s] == '[') {
                    ++p;
                    ++s;
                    advanced = true;
                }
            } else {
                char literal = pc;
                std::size_t next = p + 1;
                if (pc == '\\' && p + 1 < pattern.size()) {
                    literal = pattern[p + 1];
                    next = p + 2;
                }
                if (literal == label[s]) {
                    p = next;
                    ++s;
                    advanced = true;
                }
            }
        }
        if (advanced) continue;
        if (starP == std::string_view::npos) return false;
        // Let the latest star take one byte more and try the rest again. With "*ab" on "aab", 'b'
        // fails at index 1, so starS becomes 1 and "ab" matches from there. Earlier stars need no
        // retry, since the latest one can absorb whatever they would.
        p = starP + 1;
        s = ++starS;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over after the stars means the label ended too soon.
    return p == pattern.size();
}

}  // namespace tavorne::cli
