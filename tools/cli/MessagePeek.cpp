#include "MessagePeek.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "storage/SegmentFormat.h"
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
    const std::int32_t code = storage.peekCursor(withBody, cursor.id(), message);
    if (code != QERR_IO || !withBody) return code;

    // The storage answers QERR_IO also when the memory for the body is refused. When the
    // header reads and the file holds the whole body, the failure was memory: the room
    // is made here (or std::bad_alloc thrown) and the peek, which then needs none, runs
    // again. Anything else is damage, as the storage said.
    if (storage.peekCursor(false, cursor.id(), message) != TAV_OK) return code;
    const std::int32_t length = message.header.bodyLength();
    MemoryStreamBuf& body = message.body.streamBuf();
    if (length <= body.capacity()) return code;
    const IndexEntry& entry = storage.index().entryAtPosition(static_cast<std::int32_t>(position));
    std::error_code ec;
    const std::uintmax_t fileSize = std::filesystem::file_size(storage.segmentPath(entry.segment), ec);
    const std::uintmax_t bodyEnd = static_cast<std::uintmax_t>(entry.offset) + format::kFullHeaderSize +
                                   static_cast<std::uintmax_t>(length);
    if (ec || fileSize < bodyEnd) return code;
    if (!body.grow(length)) throw std::bad_alloc();
    return storage.peekCursor(true, cursor.id(), message);
}

}  // namespace tavorne::cli
