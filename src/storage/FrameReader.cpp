#include "storage/FrameReader.h"

#include <algorithm>
#include <cstring>

#include "storage/PeekedMessage.h"
#include "support/LittleEndian.h"
#include "support/Message.h"

namespace tavorne {

namespace {

constexpr std::size_t kHeadSize = format::kFullHeaderSize;  // 9 + 560

// Where a read puts the body, for each kind of message it fills.
//
// bodyRoom: room for `length` (0 or more) body bytes, or null when the memory cannot be
// had (for a length of 0 it may be null: a stream without a block). A Message's stream
// buffer grows to exactly `length` when its capacity is smaller.
char* bodyRoom(Message& message, std::int32_t length) noexcept {
    MemoryStreamBuf& buffer = message.body.streamBuf();
    if (length > buffer.capacity() && !buffer.grow(length)) return nullptr;
    return buffer.data();
}
char* bodyRoom(PeekedMessage& copy, std::int32_t length) noexcept { return copy.reserveBody(length); }

// placeBody: reader to 0, end of data to `length`; true when the end of data then
// stands at `length`, which a negative length never does. On a Message this goes
// through the body stream (a stream in a failed state answers false); a PeekedMessage
// has no stream and no failed state.
bool placeBody(Message& message, std::int32_t length) {
    message.body.seekg(std::streampos(0));
    message.body.seekp(std::streampos(length));
    return message.body.tellp() == std::streampos(length);
}
bool placeBody(PeekedMessage& copy, std::int32_t length) noexcept {
    if (length < 0) return false;
    copy.setBodyLength(length);
    return true;
}

// The bytes the first read of a peek with its body asks for: the headers and the body
// the scan saw, when that fits in one read. A frame that reads back with another body
// length has changed since the open and is refused on its headers alone, so the bytes
// beyond the body are never needed; not asking for them spares the copy of up to 3.5 KiB
// a peek.
std::size_t firstReadSize(const SeenFrame& seen) noexcept {
    const std::int32_t body = seen.bodyLength();
    constexpr auto kRoom = static_cast<std::int32_t>(kFrameReadSize - kHeadSize);
    return kHeadSize + static_cast<std::size_t>(body <= 0 ? 0 : std::min(body, kRoom));
}

FrameProblem openProblem() noexcept {
    const FileHandle::Refusal why = FileHandle::lastOpenRefusal();
    return why == FileHandle::Refusal::Other ? FrameProblem::NotOpened : FrameProblem::SharingOrAccess;
}

template <class Target>
FrameProblem readFrame(FileHandle file, std::int64_t frameOffset, const SeenFrame& seen, bool withBody,
                       Target& message) {
    if (!file.isOpen()) return openProblem();

    unsigned char buf[kFrameReadSize];
    const std::size_t wanted = withBody ? firstReadSize(seen) : kHeadSize;
    const std::int64_t got = file.readAt(frameOffset, buf, wanted);

    FrameFacts facts;
    facts.headerBytes = got;
    facts.offset = frameOffset;
    facts.seen = &seen;
    if (got >= static_cast<std::int64_t>(kHeadSize)) {
        facts.frameLength = format::FrameHeader::decode(buf).length;
        facts.bodyLength = le::loadI32(buf + format::kFrameHeaderSize + format::header::kBodyLength);
    }
    // The headers first: a frame that is not the one the scan saw has changed since the
    // open and is refused with the others before anything is stored, so that no body
    // longer than the one hosts were told of can come, and a header-only peek and a peek
    // with the body always agree. Then, with the body, the body's own rules; a body
    // refused there leaves the header stored.
    facts.withBody = false;
    const FrameProblem headers = judgeFrame(facts);
    if (refusesFrame(headers)) return headers;

    std::memcpy(message.header.data(), buf + format::kFrameHeaderSize, format::kMessageHeaderSize);
    if (!withBody) return headers;

    const std::int64_t inHand = got - static_cast<std::int64_t>(kHeadSize);  // body bytes already read
    // Where the file ends, as far as the body needs to know: the end of what was read,
    // which a short read found to be the end; the file's size only when the body
    // reaches past a whole read (the size is a question to the system).
    facts.fileEnd = frameOffset + got;
    if (facts.bodyLength > inHand && got == static_cast<std::int64_t>(wanted)) {
        facts.fileEnd = file.size();
        facts.sizeFailed = facts.fileEnd < 0;
    }
    facts.withBody = true;
    const FrameProblem judged = judgeFrame(facts);
    if (refusesFrame(judged)) return judged;

    const std::int32_t bodyLength = facts.bodyLength;
    if (bodyLength == format::kNoBodyLength) return judged;  // no length set: the body stays as it was

    char* dst = nullptr;
    if (bodyLength >= 0) {
        dst = bodyRoom(message, bodyLength);
        // An empty body needs no room: a stream whose first block was refused has none.
        if (dst == nullptr && bodyLength > 0) return FrameProblem::NoMemory;
    }

    // Reader to 0, end of data to the body length; a negative length cannot be placed.
    FrameProblem verdict = judged;
    if (!placeBody(message, bodyLength) && verdict != FrameProblem::BodyLengthNegative) {
        verdict = FrameProblem::BodyNotPlaced;
    }
    if (bodyLength < 0) return verdict;

    // dst holds at least bodyLength bytes: the room obtained above.
    const auto length = static_cast<std::size_t>(bodyLength);
    const std::size_t fromRead = std::min(length, static_cast<std::size_t>(inHand));
    if (fromRead > 0) std::memcpy(dst, buf + kHeadSize, fromRead);
    if (length > fromRead) {
        const std::size_t rest = length - fromRead;
        const std::int64_t restOffset = frameOffset + static_cast<std::int64_t>(kHeadSize + fromRead);
        if (file.readAt(restOffset, dst + fromRead, rest) != static_cast<std::int64_t>(rest)) {
            return FrameProblem::BodyCutShort;
        }
    }
    return verdict;
}

}  // namespace

FileHandle FrameReader::open(const std::string& path) const noexcept { return FileHandle::openExisting(path, access_); }

FrameHeaders FrameReader::readHeaders(FileHandle& file, std::int64_t offset) noexcept {
    unsigned char buf[kHeadSize];
    return headersFrom(buf, file.readAt(offset, buf, sizeof buf));
}

FrameHeaderView FrameReader::viewHeaders(const unsigned char* bytes, std::int64_t got) noexcept {
    FrameHeaderView out;
    if (got < static_cast<std::int64_t>(format::kFrameHeaderSize)) return out;
    out.hasFrameHeader = true;
    out.frame = format::FrameHeader::decode(bytes);
    if (got < static_cast<std::int64_t>(kHeadSize) || !lengthHoldsMessageHeader(out.frame.length)) return out;
    out.header = bytes + format::kFrameHeaderSize;
    out.readable = true;
    return out;
}

FrameHeaders FrameReader::headersFrom(const unsigned char* bytes, std::int64_t got) noexcept {
    const FrameHeaderView view = viewHeaders(bytes, got);
    FrameHeaders out;
    out.hasFrameHeader = view.hasFrameHeader;
    out.frame = view.frame;
    out.readable = view.readable;
    if (view.readable) std::memcpy(out.header.data(), view.header, format::kMessageHeaderSize);
    return out;
}

FrameProblem FrameReader::read(const std::string& path, std::int64_t offset, const SeenFrame& seen, bool withBody,
                               Message& message) const {
    return readFrame(open(path), offset, seen, withBody, message);
}

FrameProblem FrameReader::read(const std::string& path, std::int64_t offset, const SeenFrame& seen, bool withBody,
                               PeekedMessage& message) const {
    return readFrame(open(path), offset, seen, withBody, message);
}

}  // namespace tavorne
