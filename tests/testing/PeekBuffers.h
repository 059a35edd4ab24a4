// The caller's side of one peek: a result record and a body buffer, both filled with
// kFill beforehand so that a test can tell whether the peek wrote to them at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "tavorne/tavorne.h"

namespace tavorne::testing {

constexpr unsigned char kFill = 0xAA;

template <std::size_t BodySize>
struct PeekBuffers {
    PeekResult result;
    std::array<unsigned char, BodySize> body;

    PeekBuffers() {
        std::memset(&result, kFill, sizeof result);
        body.fill(kFill);
    }
    // True while not one byte of the record or the body has changed.
    bool untouched() const {
        const auto* p = reinterpret_cast<const unsigned char*>(&result);
        for (std::size_t i = 0; i < sizeof result; ++i) {
            if (p[i] != kFill) return false;
        }
        for (unsigned char b : body) {
            if (b != kFill) return false;
        }
        return true;
    }
    std::string label() const { return std::string(result.labelText); }
    std::string bodyLength() const { return std::string(result.bodyLengthText); }
    // The record and the body, byte for byte.
    std::string bytes() const {
        std::string s(reinterpret_cast<const char*>(&result), sizeof result);
        s.append(reinterpret_cast<const char*>(body.data()), body.size());
        return s;
    }
};

}  // namespace tavorne::testing
