/*
 * Keeps a handle and its owner's registry in step: the handle holds an id, and the position behind
 * it is read and changed through the owner. Copying makes a second registration under its own id,
 * so releasing or advancing one handle leaves the other where it was. The owner must still exist
 * when a registered handle is released or destroyed.
 */
#include "index/PositionHandle.h"

#include "index/MessageIndex.h"

namespace tavorne {

PositionHandle::PositionHandle(const PositionHandle& other) : owner_(other.owner_) {
    if (owner_ == nullptr || other.id_ == kNoId) {
        return;
    }
    const std::int32_t* registered = owner_->handleRegistry_.find(other.id_);
    if (registered == nullptr) {
        return;
    }
    // Read out first, because the pointer leads into the registry that setPosition is about to
    // change.
    const std::int32_t position = *registered;
    const std::int32_t id = owner_->takeHandleId();
    owner_->setPosition(id, position);
    id_ = id;
}

PositionHandle& PositionHandle::operator=(const PositionHandle& other) {
    MessageIndex* const source = other.owner_;
    const std::int32_t sourceId = other.id_;
    if (owner_ != source) {
        // An id is only meaningful in the index that handed it out.
        release();
    }
    owner_ = source;
    const std::int32_t* registered =
        (owner_ != nullptr && sourceId != kNoId) ? owner_->handleRegistry_.find(sourceId) : nullptr;
    if (registered != nullptr) {
        const std::int32_t position = *registered;
        // An id already held is reused. A fresh one reaches id_ only after setPosition returns, so
        // a throw leaves id_ unchanged.
        const std::int32_t id = id_ != kNoId ? id_ : owner_->takeHandleId();
        owner_->setPosition(id, position);
        id_ = id;
    } else {
        release();
    }
    return *this;
}

PositionHandle::~PositionHandle() {
    release();
}

void PositionHandle::release() noexcept {
    if (owner_ != nullptr && id_ != kNoId) {
        owner_->unregister(id_);
    }
    id_ = kNoId;
}

void PositionHandle::advance() noexcept {
    if (owner_ != nullptr && id_ != kNoId) {
        owner_->advanceOne(id_);
    }
}

bool PositionHandle::operator==(const PositionHandle& other) const noexcept {
    return owner_ != nullptr && owner_ == other.owner_ &&
           owner_->positionOf(id_) == owner_->positionOf(other.id_);
}

}  // namespace tavorne
