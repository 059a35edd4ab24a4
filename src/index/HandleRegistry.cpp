/*
 * Changes the registrations in place while keeping them sorted by unsigned id, the order that the
 * binary search depends on.
 */
#include "index/HandleRegistry.h"

#include <algorithm>

namespace tavorne {

namespace {
constexpr std::size_t kInitialCapacity = 8;  // head, end and a few cursors and copies
}

HandleRegistry::HandleRegistry() {
    items_.reserve(kInitialCapacity);
}

void HandleRegistry::reserveOneMore() {
    if (items_.size() == items_.capacity()) {
        // Doubling keeps repeated growth cheap; the extra one makes room even from capacity 0.
        items_.reserve(items_.capacity() * 2 + 1);
    }
}

void HandleRegistry::insertInside(std::uint32_t key, std::int32_t position) {
    items_.insert(lowerBound(key), {key, position});
}

bool HandleRegistry::eraseInside(std::uint32_t key) noexcept {
    const auto it = lowerBound(key);
    // The lower bound may be a larger id, which must stay.
    if (it == items_.end() || it->id != key) {
        return false;
    }
    items_.erase(it);
    return true;
}

void HandleRegistry::shiftForInsert(std::uint32_t insertedAt, std::uint32_t newCount) noexcept {
    auto out = items_.begin();
    for (auto in = items_.begin(); in != items_.end(); ++in) {
        auto position = static_cast<std::uint32_t>(in->position);
        if (position >= insertedAt) {
            ++position;
        }
        // With insertedAt 2 and newCount 4, position 2 becomes 3 and stays; position 4 becomes 5
        // and goes.
        if (position > newCount) {
            continue;  // the handle loses its registration
        }
        *out = {in->id, static_cast<std::int32_t>(position)};
        ++out;
    }
    items_.erase(out, items_.end());
}

}  // namespace tavorne
