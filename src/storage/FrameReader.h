// Reading one indexed frame back from its segment file, by the peek's rules: the frame
// header and the whole 560-byte message header must be read, the frame's length (as
// an unsigned number) must be at least 560, and magic and removed are not examined;
// the body's size comes from the header's bodyLength alone. QStorage::peekCursor reads
// through here, and so do the tool's show, body, frame and list. The reader answers with
// a verdict (FrameVerdict.h) and writes nothing to any stream.
//
// The peek's whole read (read(), below) also holds the frame to what the start-up scan
// saw of it (index/SeenFrame.h): a frame whose length or stored body length is not
// what the scan saw has changed since the queue was opened and is not read. This is
// the one place where that rule is applied; every peek of the library (TavPeek, the
// storage's peekCursor into a Message or a PeekedMessage, the tool's show and body)
// reads through it. So within one open no peek copies more body bytes than the body
// length its message had when it was indexed.
//
// The access of the opens is the reader's one parameter: the peek opens read-write (a
// file that cannot be opened for writing as well does not open), the tool reads with
// read-only opens. Nothing is ever written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "index/SeenFrame.h"
#include "storage/FrameVerdict.h"
#include "support/FileHandle.h"
#include "support/MessageHeader.h"
#include "support/SegmentFormat.h"

namespace tavorne {

struct Message;
class PeekedMessage;

// Bytes read in one go when the body is asked for: the 569 header bytes and the start
// of the body, one page in all, so that a small body needs no second read.
inline constexpr std::size_t kFrameReadSize = 4096;
static_assert(kFrameReadSize > format::kFullHeaderSize);

// The headers of one frame as the reader found them.
struct FrameHeaders {
    bool hasFrameHeader = false;  // the 9 bytes of the frame header were read
    bool readable = false;        // the peek reads it: all 569 bytes read and the length holds a header
    format::FrameHeader frame;    // valid when hasFrameHeader
    MessageHeader header;         // valid when readable
};

// The same judgement of a frame's first bytes without a copy of the header: where the
// 560 header bytes lie in the bytes looked at (valid while those bytes are).
struct FrameHeaderView {
    bool hasFrameHeader = false;
    bool readable = false;
    format::FrameHeader frame;             // valid when hasFrameHeader
    const unsigned char* header = nullptr; // the message header's first byte, when readable
};

class FrameReader {
public:
    explicit FrameReader(FileHandle::Access access) noexcept : access_(access) {}

    FileHandle::Access access() const noexcept { return access_; }

    // Opens the segment file at `path` with the reader's access (an existing regular
    // file only; see FileHandle).
    FileHandle open(const std::string& path) const noexcept;

    // The headers of the frame at `offset` of an open file: one read of 569 bytes.
    static FrameHeaders readHeaders(FileHandle& file, std::int64_t offset) noexcept;
    // The same from bytes read elsewhere: `got` bytes of the frame at `bytes` (up to 569
    // are looked at; a negative count is a failed read).
    static FrameHeaders headersFrom(const unsigned char* bytes, std::int64_t got) noexcept;
    // The judgement of headersFrom, pointing into `bytes` instead of copying the header.
    static FrameHeaderView viewHeaders(const unsigned char* bytes, std::int64_t got) noexcept;

    // The peek's whole read of the frame at `offset` of the file at `path`: header, and
    // the body when `withBody`; the verdict (FrameVerdict.h) says how it went, and
    // nothing is written to any stream. What the frame's bytes decide is judgeFrame's
    // rule, with `seen` (what the scan saw there) to compare with and the file's size
    // asked only when the body reaches past the first read; the reader adds NotOpened or
    // SharingOrAccess for a file that does not open, NoMemory for room for the body that
    // cannot be had (the length is bounded by the file first), BodyCutShort for a body
    // whose read comes back short and BodyNotPlaced for a Message's body stream that
    // refuses its place. A refused frame's header is not stored (refusesFrame); a body
    // length of -1 leaves the body as it was, one below -1 reads no body. The file is
    // closed before the return.
    FrameProblem read(const std::string& path, std::int64_t offset, const SeenFrame& seen, bool withBody,
                      Message& message) const;
    // The same into a PeekedMessage, which afterwards holds what a fresh Message would.
    FrameProblem read(const std::string& path, std::int64_t offset, const SeenFrame& seen, bool withBody,
                      PeekedMessage& message) const;

private:
    FileHandle::Access access_;
};

}  // namespace tavorne
