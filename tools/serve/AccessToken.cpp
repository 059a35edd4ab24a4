/*
 * Draws the token as four 32-bit words, eight digits from each, lowest four bits first, and
 * compares two tokens byte by byte.
 */
#include "AccessToken.h"

#include <cstdint>
#include <random>

namespace tavorne::serve {

std::string newAccessToken() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device source;
    std::string token;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = source();
        for (int i = 0; i < 8; ++i, bits >>= 4) token += kHex[bits & 15];
    }
    return token;
}

bool sameToken(std::string_view given, std::string_view token) noexcept {
    // An empty token matches nothing, not even another empty one.
    if (given.size() != token.size() || token.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // Differences are collected without leaving the loop early.
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return difference == 0;
}

}  // namespace tavorne::serve
