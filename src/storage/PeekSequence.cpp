#include "storage/PeekSequence.h"

#include "tavorne/tavorne.h"

namespace tavorne {

namespace {

// Deletes the sequence's cursor on every way out.
class CursorScope {
public:
    explicit CursorScope(QStorage& storage) : storage_(storage) { storage_.createCursor(id_); }
    ~CursorScope() { storage_.deleteCursor(id_); }  // result not used
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;
    std::int32_t id() const noexcept { return id_; }

private:
    QStorage& storage_;
    std::int32_t id_ = 0;
};

template <class Target>
std::int32_t peekSequence(QStorage& storage, std::uint32_t n, bool withBody, Target& message,
                          FileHandle::Access access) {
    const CursorScope cursor(storage);
    const std::int32_t advanced = storage.advanceCursor(cursor.id(), n);
    if (advanced != TAV_OK) return advanced;
    return storage.peekCursor(withBody, cursor.id(), message, access);
}

}  // namespace

std::int32_t peekAtPosition(QStorage& storage, std::uint32_t n, bool withBody, Message& message,
                            FileHandle::Access access) {
    return peekSequence(storage, n, withBody, message, access);
}

std::int32_t peekAtPosition(QStorage& storage, std::uint32_t n, bool withBody, PeekedMessage& message,
                            FileHandle::Access access) {
    return peekSequence(storage, n, withBody, message, access);
}

}  // namespace tavorne
