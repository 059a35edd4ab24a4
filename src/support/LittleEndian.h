// Little-endian integer access over raw bytes, independent of the host's byte order
// and free of alignment or aliasing assumptions.
#pragma once

#include <cstdint>

namespace tavorne::le {

inline std::uint32_t loadU32(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t loadI32(const unsigned char* p) noexcept {
    return static_cast<std::int32_t>(loadU32(p));
}
inline std::uint16_t loadU16(const unsigned char* p) noexcept {
    return static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8));
}
// A signed 8-bit value widened with its sign (0xFF gives -1).
inline std::int32_t loadI8(const unsigned char* p) noexcept {
    return static_cast<std::int32_t>(static_cast<std::int8_t>(p[0]));
}
inline void storeU32(unsigned char* p, std::uint32_t v) noexcept {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline void storeI32(unsigned char* p, std::int32_t v) noexcept {
    storeU32(p, static_cast<std::uint32_t>(v));
}

}  // namespace tavorne::le
