#include "HumanSize.h"

#include <cstdio>

namespace tavorne::cli {

std::string humanBytes(std::int64_t bytes) {
    if (bytes > -1024 && bytes < 1024) return std::to_string(bytes) + " B";
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // Tenths of the unit, rounded to nearest, in integers: exact at every boundary.
    const bool negative = bytes < 0;
    const auto magnitude = negative ? static_cast<std::uint64_t>(-(bytes + 1)) + 1 : static_cast<std::uint64_t>(bytes);
    std::size_t unit = 0;
    std::uint64_t scale = 1024;
    while (unit + 1 < sizeof kUnits / sizeof *kUnits && magnitude / scale >= 1024) {
        // Past 1023.95 of this unit the rounded text would read "1024.0": take the next.
        scale *= 1024;
        ++unit;
    }
    std::uint64_t tenths = (magnitude / scale) * 10 + ((magnitude % scale) * 10 + scale / 2) / scale;
    if (tenths >= 10240 && unit + 1 < sizeof kUnits / sizeof *kUnits) {
        ++unit;
        scale *= 1024;
        tenths = (magnitude / scale) * 10 + ((magnitude % scale) * 10 + scale / 2) / scale;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu.%llu %s", negative ? "-" : "",
                  static_cast<unsigned long long>(tenths / 10), static_cast<unsigned long long>(tenths % 10),
                  kUnits[unit]);
    return text;
}

std::string sizeText(std::int64_t bytes, bool human) {
    return human ? humanBytes(bytes) : std::to_string(bytes);
}

}  // namespace tavorne::cli
