#include "index/HandleRegistry.h"

#include <algorithm>

namespace tavorne {

namespace {
constexpr std::size_t kInitialCapacity = 8;  // head, end and a few cursors and copies
}

HandleRegistry::HandleRegistry() {
    items_.reserve(kInitialCapacity);
}

std::vector<HandleRegistry::Registration>::const_iterator HandleRegistry::lowerBound(
    std::uint32_t id) const noexcept {
    return std::lower_bound(items_.begin(), items_.end(), id,
                            [](const Registration& r, std::uint32_t key) { return r.id < key; });
}

const std::int32_t* HandleRegistry::find(std::int32_t id) const noexcept {
    const auto key = static_cast<std::uint32_t>(id);
    if (items_.empty() || items_.back().id < key) {
        return nullptr;
    }
    const auto it = lowerBound(key);
    return (it != items_.end() && it->id == key) ? &it->position : nullptr;
}

std::int32_t* HandleRegistry::find(std::int32_t id) noexcept {
    return const_cast<std::int32_t*>(static_cast<const HandleRegistry*>(this)->find(id));
}

void HandleRegistry::reserveOneMore() {
    if (items_.size() == items_.capacity()) {
        items_.reserve(items_.capacity() * 2 + 1);
    }
}

void HandleRegistry::set(std::int32_t id, std::int32_t position) {
    const auto key = static_cast<std::uint32_t>(id);
    if (items_.empty() || items_.back().id < key) {
        items_.push_back({key, position});
        return;
    }
    const auto it = lowerBound(key);
    if (it != items_.end() && it->id == key) {
        items_[static_cast<std::size_t>(it - items_.begin())].position = position;
        return;
    }
    items_.insert(it, {key, position});
}

bool HandleRegistry::erase(std::int32_t id) noexcept {
    const auto key = static_cast<std::uint32_t>(id);
    if (!items_.empty() && items_.back().id == key) {
        items_.pop_back();
        return true;
    }
    const auto it = lowerBound(key);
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
        if (position > newCount) {
            continue;  // the handle loses its registration
        }
        *out = {in->id, static_cast<std::int32_t>(position)};
        ++out;
    }
    items_.erase(out, items_.end());
}

}  // namespace tavorne
