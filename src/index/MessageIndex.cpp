#include "index/MessageIndex.h"

#include <algorithm>
#include <limits>

namespace tavorne {

namespace {
constexpr std::uint32_t kMaxEntries = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
const IndexEntry kNoEntry{};
}  // namespace

MessageIndex::MessageIndex() {
    // The head handle follows a transient handle of the fixed id 0 at position 0; the
    // end handle follows a transient one with the next id at the count of the empty
    // index. Afterwards the registry holds {1 -> 0, 3 -> 0} and the next id is 4.
    {
        PositionHandle transient(0, this);
        setPosition(transient.id_, 0);
        headHandle_ = transient;
        transient.release();
    }
    {
        PositionHandle transient(takeHandleId(), this);
        setPosition(transient.id_, count());
        endHandle_ = transient;
        transient.release();
    }
}

MessageIndex::~MessageIndex() {
    endHandle_.release();
    headHandle_.release();
}

PositionHandle MessageIndex::insert(const IndexEntry& entry) {
    if (!PriorityBuckets::accepts(entry.priority) || entries_.size() >= kMaxEntries) {
        return PositionHandle(PositionHandle::kNoId, this);
    }
    handleRegistry_.reserveOneMore();  // so that registering the new handle cannot fail
    const std::uint32_t k = entries_.append(entry);
    handleRegistry_.shiftForInsert(k, entries_.size());
    const std::int32_t id = takeHandleId();
    handleRegistry_.set(id, static_cast<std::int32_t>(k));
    return PositionHandle(id, this);
}

std::int32_t MessageIndex::count() const noexcept {
    return static_cast<std::int32_t>(entries_.size());
}

std::int32_t MessageIndex::positionOf(std::int32_t id) const noexcept {
    if (id == PositionHandle::kNoId) {
        return -1;
    }
    const std::int32_t* position = handleRegistry_.find(id);
    return position != nullptr ? *position : -1;
}

const IndexEntry* MessageIndex::entryAt(std::int32_t id) const noexcept {
    if (id == PositionHandle::kNoId) {
        return nullptr;
    }
    const std::int32_t* position = handleRegistry_.find(id);
    if (position == nullptr || *position < 0 || *position >= count()) {
        return nullptr;
    }
    return &entries_.at(static_cast<std::uint32_t>(*position));
}

const IndexEntry& MessageIndex::entryAtPosition(std::int32_t position) const noexcept {
    if (position < 0 || position >= count()) {
        return kNoEntry;
    }
    return entries_.at(static_cast<std::uint32_t>(position));
}

PositionHandle& MessageIndex::head() {
    if (headHandle_.id_ == PositionHandle::kNoId) {
        headHandle_.owner_ = this;
        headHandle_.id_ = takeHandleId();
    }
    setPosition(headHandle_.id_, 0);
    return headHandle_;
}

PositionHandle& MessageIndex::end() {
    if (endHandle_.id_ == PositionHandle::kNoId) {
        endHandle_.owner_ = this;
        endHandle_.id_ = takeHandleId();
    }
    setPosition(endHandle_.id_, count());
    return endHandle_;
}

void MessageIndex::advanceBy(std::int32_t id, std::uint32_t steps) noexcept {
    if (id == PositionHandle::kNoId) {
        return;
    }
    std::int32_t* position = handleRegistry_.find(id);
    if (position == nullptr || *position < 0 || *position >= count()) {
        return;
    }
    const std::int64_t target = std::int64_t{*position} + std::int64_t{steps};
    *position = static_cast<std::int32_t>(std::min<std::int64_t>(target, count()));
}

std::size_t MessageIndex::registrySize() const noexcept {
    return handleRegistry_.size();
}

std::vector<std::int32_t> MessageIndex::registeredIds() const {
    std::vector<std::int32_t> ids;
    ids.reserve(handleRegistry_.size());
    for (const HandleRegistry::Registration& r : handleRegistry_.items()) {
        ids.push_back(static_cast<std::int32_t>(r.id));
    }
    return ids;
}

std::int32_t MessageIndex::nextHandleId() const noexcept {
    return nextHandleId_;
}

void MessageIndex::setNextHandleIdForTesting(std::int32_t next) noexcept {
    nextHandleId_ = next;
}

std::int32_t MessageIndex::takeHandleId() noexcept {
    // The registry holds fewer than 2^32 - 1 ids, so a free one is always found.
    auto candidate = static_cast<std::uint32_t>(nextHandleId_);
    for (;;) {
        const auto id = static_cast<std::int32_t>(candidate);
        if (id != PositionHandle::kNoId &&
            (handleRegistry_.allBelow(id) || !handleRegistry_.contains(id))) {
            break;
        }
        ++candidate;
    }
    nextHandleId_ = static_cast<std::int32_t>(candidate + 1U);
    return static_cast<std::int32_t>(candidate);
}

void MessageIndex::setPosition(std::int32_t id, std::int32_t position) {
    handleRegistry_.set(id, position);
}

void MessageIndex::unregister(std::int32_t id) noexcept {
    handleRegistry_.erase(id);
}

void MessageIndex::advanceOne(std::int32_t id) noexcept {
    advanceBy(id, 1);
}

}  // namespace tavorne
