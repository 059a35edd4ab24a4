// The handle registry of a MessageIndex: a flat map from handle id to position, kept
// as a vector of (id, position) pairs sorted by id read as an unsigned 32-bit number.
// Lookups are a binary search; registering the newest id of a growing counter is an
// append. Once the vector's capacity covers the live handles, nothing allocates.
//
// Not thread-safe; owned by one MessageIndex.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/CacheLineAllocator.h"

namespace tavorne {

class HandleRegistry {
public:
    struct Registration {
        std::uint32_t id;        // the handle id as unsigned: the sort key
        std::int32_t position;
    };
    // On cache lines of their own: every peek writes the registrations under the
    // storage's lock, while other threads read their segment paths and entries.
    using Items = std::vector<Registration, CacheLineAllocator<Registration>>;

    HandleRegistry();

    std::size_t size() const noexcept { return items_.size(); }
    // Registrations that fit before the next new id needs memory.
    std::size_t capacity() const noexcept { return items_.capacity(); }
    bool contains(std::int32_t id) const noexcept { return find(id) != nullptr; }

    // The position registered under `id`, or null. The pointer is valid until the next
    // call that registers or removes an id.
    // Inline: a peek asks several times per call, and the registry holds a handful.
    const std::int32_t* find(std::int32_t id) const noexcept {
        const auto key = static_cast<std::uint32_t>(id);
        if (items_.empty() || items_.back().id < key) {
            return nullptr;
        }
        // The newest id (the last) is the one asked for most.
        if (items_.back().id == key) return &items_.back().position;
        // A registry of a handful (a peek's: the head's, the end's, its cursor's and a
        // copy's) is looked through in order, which finds the head's and the end's, the
        // oldest, at once.
        if (items_.size() <= kLookedThrough) {
            for (const Registration& r : items_) {
                if (r.id >= key) return r.id == key ? &r.position : nullptr;
            }
            return nullptr;
        }
        if (items_.front().id == key) return &items_.front().position;
        const auto it = lowerBound(key);
        return (it != items_.end() && it->id == key) ? &it->position : nullptr;
    }
    std::int32_t* find(std::int32_t id) noexcept {
        return const_cast<std::int32_t*>(static_cast<const HandleRegistry*>(this)->find(id));
    }

    // Registers `id` at `position`, replacing any position it had. Throws
    // std::bad_alloc only when the id is new and the capacity is exhausted (see
    // reserveOneMore); the registry is unchanged then.
    void set(std::int32_t id, std::int32_t position) {
        const auto key = static_cast<std::uint32_t>(id);
        if (items_.empty() || items_.back().id < key) {
            items_.push_back({key, position});
            return;
        }
        if (std::int32_t* const registered = find(id)) {
            *registered = position;
            return;
        }
        insertInside(key, position);
    }
    // Makes room for one more registration, so that the next set cannot throw.
    void reserveOneMore();
    // Removes `id`; false when it was not registered.
    bool erase(std::int32_t id) noexcept {
        if (!items_.empty() && items_.back().id == static_cast<std::uint32_t>(id)) {
            items_.pop_back();
            return true;
        }
        return eraseInside(static_cast<std::uint32_t>(id));
    }

    // The pass of an insert at `insertedAt` that left `newCount` entries: every
    // position >= insertedAt grows by one, then every position > newCount is removed
    // (both comparisons unsigned). Visits each registration once, keeps the order.
    void shiftForInsert(std::uint32_t insertedAt, std::uint32_t newCount) noexcept;

    // Moves every registration in one pass, keeping the order: `moved(position)`, given
    // the position read as unsigned, answers the new position (0..INT32_MAX), or -1 to
    // remove the registration. `moved` must not throw.
    template <class Moved>
    void repositionAll(Moved moved) noexcept {
        auto out = items_.begin();
        for (auto in = items_.begin(); in != items_.end(); ++in) {
            const std::int64_t position = moved(static_cast<std::uint32_t>(in->position));
            if (position < 0) {
                continue;
            }
            *out = {in->id, static_cast<std::int32_t>(position)};
            ++out;
        }
        items_.erase(out, items_.end());
    }

    // True when no registered id, read as unsigned, is at or above `id` read as
    // unsigned: a quick proof that `id` is free.
    bool allBelow(std::int32_t id) const noexcept {
        return items_.empty() || items_.back().id < static_cast<std::uint32_t>(id);
    }

    // The registrations in id order (unsigned).
    const Items& items() const noexcept { return items_; }

private:
    // Registries up to this size are looked through rather than searched by halves.
    static constexpr std::size_t kLookedThrough = 8;
    // set of an id that is neither registered nor above every registered id.
    void insertInside(std::uint32_t key, std::int32_t position);
    // erase of an id that is not the last.
    bool eraseInside(std::uint32_t key) noexcept;
    Items::const_iterator lowerBound(std::uint32_t id) const noexcept {
        return std::lower_bound(items_.begin(), items_.end(), id,
                                [](const Registration& r, std::uint32_t key) { return r.id < key; });
    }

    Items items_;
};

}  // namespace tavorne
