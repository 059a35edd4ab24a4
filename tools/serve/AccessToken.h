// The token a web view served beyond the loopback asks of every request: 128 random
// bits as 32 hexadecimal digits, compared in constant time.
#pragma once

#include <string>
#include <string_view>

namespace tavorne::serve {

// A fresh token from the platform's random source (std::random_device).
std::string newAccessToken();

// Whether `given` equals `token`; the time taken depends on the lengths only.
bool sameToken(std::string_view given, std::string_view token) noexcept;

}  // namespace tavorne::serve
