// A stable reference into a MessageIndex: an (id, owner) pair whose position lives in
// the owner's handle registry, so that it keeps naming the same entry when entries are
// inserted before it. Not thread-safe: used under the owning storage's lock.
#pragma once

#include <cstdint>

namespace tavorne {

class MessageIndex;

class PositionHandle {
public:
    static constexpr std::int32_t kNoId = -1;

    // id -1, no owner.
    PositionHandle() noexcept = default;
    // A new registration at the same position as `other` (fresh id), or an unregistered
    // handle (id -1) when `other` is not registered. Owner is `other`'s owner. Throws
    // std::bad_alloc when the registry cannot grow (the copy is then not made).
    PositionHandle(const PositionHandle& other);
    // Follows `other`: registers this handle's id (a fresh one if it has none) at
    // `other`'s position, or unregisters this handle when `other` is not registered.
    // The owner becomes `other`'s owner; a handle that moves to another owner (or to
    // none) first releases its id in the old one, since an id only means something in
    // the index that handed it out. Throws std::bad_alloc when the registry cannot grow.
    PositionHandle& operator=(const PositionHandle& other);
    // Releases the registration.
    ~PositionHandle();

    // Removes the id from the owner's registry; id becomes -1, the owner stays.
    void release() noexcept;
    // Moves the registered position one entry forward; a handle at the end (count())
    // stays there, and an unregistered handle is left alone.
    void advance() noexcept;

    std::int32_t id() const noexcept { return id_; }
    MessageIndex* owner() const noexcept { return owner_; }

    // Same present owner and the same answer of positionOf for both ids.
    bool operator==(const PositionHandle& other) const noexcept;

private:
    friend class MessageIndex;
    PositionHandle(std::int32_t id, MessageIndex* owner) noexcept : id_(id), owner_(owner) {}

    std::int32_t id_ = kNoId;
    MessageIndex* owner_ = nullptr;
};

}  // namespace tavorne
