// Reading the message under a cursor back from its segment file.
//
// One open, one positioned read and one close per peek in the common case: the read
// covers the frame header, the message header and, when the body is asked for, the
// first bytes of the body, so that a small body needs no second read. A body longer
// than that read is bounded by the file's size before any memory is obtained for it,
// and then read straight into the body buffer.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>

#include "storage/QStorage.h"
#include "storage/SegmentFormat.h"
#include "support/FileHandle.h"
#include "support/MessageCopy.h"
#include "support/MutexLock.h"
#include "tavorne/tavorne.h"

namespace tavorne {

namespace {

static_assert(kErrNoCursor == QERR_NO_CURSOR && kErrBadPosition == QERR_BAD_POSITION &&
              kErrEndOfQueue == QERR_END_OF_QUEUE);

// Bytes read in one go when the body is asked for: the 569 header bytes and the start
// of the body, one page in all.
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kHeadSize = format::kFullHeaderSize;  // 9 + 560
static_assert(kReadSize > kHeadSize);
// A body that arrives with the one read fits in a MessageCopy without a heap block.
static_assert(MessageCopy::kInlineBodySize == static_cast<std::int32_t>(kReadSize - kHeadSize));

constexpr std::int32_t kNoBodyLength = -1;

void reportWeirdBodyPosition() {
    std::cerr << "QStorage::peekCursor: Weird error here" << std::endl;
}

// Where a peek puts the body, for each kind of message it fills.
//
// bodyRoom: room for `length` (0 or more) body bytes, or null when the memory cannot be
// had (for a length of 0 it may be null: a stream without a block). A Message's stream
// buffer grows to exactly `length` when its capacity is smaller.
char* bodyRoom(Message& message, std::int32_t length) noexcept {
    MemoryStreamBuf& buffer = message.body.streamBuf();
    if (length > buffer.capacity() && !buffer.grow(length)) return nullptr;
    return buffer.data();
}
char* bodyRoom(MessageCopy& copy, std::int32_t length) noexcept { return copy.reserveBody(length); }

// placeBody: reader to 0, end of data to `length`; true when the end of data then
// stands at `length`, which a negative length never does. On a Message this goes
// through the body stream (a stream in a failed state answers false); a MessageCopy
// has no stream and no failed state.
bool placeBody(Message& message, std::int32_t length) {
    message.body.seekg(std::streampos(0));
    message.body.seekp(std::streampos(length));
    return message.body.tellp() == std::streampos(length);
}
bool placeBody(MessageCopy& copy, std::int32_t length) noexcept {
    if (length < 0) return false;
    copy.setBodyLength(length);
    return true;
}

// Steps 5 to 11 of a peek: the frame of `entry`, read from the file at `path` into
// `message` (a Message or a MessageCopy).
template <class Target>
std::int32_t readFrame(const std::string& path, const IndexEntry& entry, bool withBody, Target& message) {
    FileHandle file = FileHandle::openExisting(path, FileHandle::Access::ReadWrite);
    if (!file.isOpen()) return QERR_IO;

    unsigned char buf[kReadSize];
    const std::int64_t frameOffset = entry.offset;
    const std::size_t wanted = withBody ? kReadSize : kHeadSize;
    const std::int64_t got = file.readAt(frameOffset, buf, wanted);
    // A read error, an offset the file does not reach, and a frame header or message
    // header cut short all end here, with the caller's message untouched.
    if (got < static_cast<std::int64_t>(kHeadSize)) return QERR_IO;

    // magic and removed are not examined; a length below 560 (as unsigned) cannot hold
    // a message header.
    const format::FrameHeader frame = format::FrameHeader::decode(buf);
    if (static_cast<std::uint32_t>(frame.length) < format::kMessageHeaderSize) return QERR_IO;

    std::memcpy(message.header.data(), buf + format::kFrameHeaderSize, format::kMessageHeaderSize);
    if (!withBody) return TAV_OK;

    const std::int32_t bodyLength = message.header.bodyLength();
    if (bodyLength == kNoBodyLength) return TAV_OK;  // no length set: the body stays as it was

    const std::int64_t inHand = got - static_cast<std::int64_t>(kHeadSize);  // body bytes already read
    char* dst = nullptr;
    if (bodyLength >= 0) {
        // Bound the length by the file before memory is obtained for it.
        if (bodyLength > inHand) {
            if (got < static_cast<std::int64_t>(wanted)) return QERR_IO;  // the read met the end
            const std::int64_t fileSize = file.size();
            if (fileSize < 0 || fileSize - (frameOffset + static_cast<std::int64_t>(kHeadSize)) < bodyLength) {
                return QERR_IO;
            }
        }
        dst = bodyRoom(message, bodyLength);
        // An empty body needs no room: a stream whose first block was refused has none.
        if (dst == nullptr && bodyLength > 0) return QERR_IO;
    }

    // Reader to 0, end of data to the body length; a negative length cannot be placed.
    if (!placeBody(message, bodyLength)) reportWeirdBodyPosition();
    if (bodyLength < 0) return TAV_OK;

    // dst holds at least bodyLength bytes: the room obtained above.
    const auto length = static_cast<std::size_t>(bodyLength);
    const std::size_t fromRead = std::min(length, static_cast<std::size_t>(inHand));
    if (fromRead > 0) std::memcpy(dst, buf + kHeadSize, fromRead);
    if (length > fromRead) {
        const std::size_t rest = length - fromRead;
        const std::int64_t restOffset = frameOffset + static_cast<std::int64_t>(kHeadSize + fromRead);
        if (file.readAt(restOffset, dst + fromRead, rest) != static_cast<std::int64_t>(rest)) return QERR_IO;
    }
    return TAV_OK;
}

}  // namespace

template <class Target>
std::int32_t QStorage::peekCursorInto(bool withBody, std::int32_t cursorId, Target& message) {
    MutexLock lock(mutex_);
    const PositionHandle* cursor = nullptr;
    const std::int32_t r = validateCursor(cursorId, cursor);
    if (r != TAV_OK) return r;
    try {
        // A transient handle at the cursor's place, released on every way out.
        PositionHandle at(*cursor);
        const IndexEntry* entry = at.owner() ? at.owner()->entryAt(at.id()) : nullptr;
        if (entry == nullptr || entry->removed != 0) return QERR_BAD_POSITION;
        if (const std::string* path = scannedSegmentPath(entry->segment)) {
            return readFrame(*path, *entry, withBody, message);
        }
        return readFrame(segmentPath(entry->segment), *entry, withBody, message);
    } catch (const std::bad_alloc&) {
        return QERR_IO;
    }
}

std::int32_t QStorage::peekCursor(bool withBody, std::int32_t cursorId, Message& message) {
    return peekCursorInto(withBody, cursorId, message);
}

std::int32_t QStorage::peekCursor(bool withBody, std::int32_t cursorId, MessageCopy& message) {
    return peekCursorInto(withBody, cursorId, message);
}

}  // namespace tavorne
