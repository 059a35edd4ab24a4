// Helpers shared by the index tests: the int32 limits the handle-id counter wraps
// between, and an entry whose fields all derive from a tag.
#pragma once

#include <cstdint>
#include <limits>

#include "index/IndexEntry.h"

namespace tavorne::testing {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// An entry of `priority` tagged by `tag`: its segment number and its offset both equal
// the tag, and the other fields derive from it, so that entries can be told apart.
inline IndexEntry makeEntry(std::int32_t priority, std::int32_t tag) {
    IndexEntry e;
    e.priority = priority;
    e.segment = tag;
    e.offset = tag;
    e.timestamp = tag * 3 + 1;
    e.headerInt38 = -tag;
    e.headerByte17 = tag % 256 - 128;
    e.firstGuid[5] = static_cast<std::uint8_t>(tag);
    e.secondGuid[9] = static_cast<std::uint8_t>(tag >> 8);
    return e;
}

}  // namespace tavorne::testing
