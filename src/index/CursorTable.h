// The storage's cursors: an ordered map from cursor id to the PositionHandle that
// holds the cursor's place in the index. The table owns its handles; removing a
// cursor, or destroying the table, releases its handle.
#pragma once

#include <cstdint>
#include <map>

#include "index/PositionHandle.h"

namespace tavorne {

class CursorTable {
public:
    using Map = std::map<std::int32_t, PositionHandle>;

    const Map& cursors() const noexcept { return cursors_; }

private:
    Map cursors_;
};

}  // namespace tavorne
