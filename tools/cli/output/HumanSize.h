// Byte counts for people (--human): "512 B", "1.5 KiB", "20.0 MiB", "2.4 GiB" (powers of
// 1024, one decimal, rounded to nearest; TiB past 1024 GiB). JSON never uses them.
#pragma once

#include <cstdint>
#include <string>

namespace tavorne::cli {

std::string humanBytes(std::int64_t bytes);

// humanBytes(bytes) when `human`, else the plain decimal number.
std::string sizeText(std::int64_t bytes, bool human);

}  // namespace tavorne::cli
