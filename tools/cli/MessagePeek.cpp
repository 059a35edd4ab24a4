#include "MessagePeek.h"

#include "tavorne/tavorne.h"

namespace tavorne::cli {

namespace {

class CursorScope {
public:
    explicit CursorScope(QStorage& storage) : storage_(storage) { storage_.createCursor(id_); }
    ~CursorScope() { storage_.deleteCursor(id_); }
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;
    std::int32_t id() const noexcept { return id_; }

private:
    QStorage& storage_;
    std::int32_t id_ = 0;
};

}  // namespace

std::int32_t peekAt(QStorage& storage, std::uint32_t position, bool withBody, Message& message) {
    const CursorScope cursor(storage);
    const std::int32_t advanced = storage.advanceCursor(cursor.id(), position);
    if (advanced != TAV_OK) return advanced;
    return storage.peekCursor(withBody, cursor.id(), message);
}

}  // namespace tavorne::cli
