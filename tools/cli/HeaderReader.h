// Reads the frame header and the 560-byte message header of indexed messages straight
// from their segment files, for listing many messages quickly: one positioned read per
// message through a small cache of files kept open for reading, instead of a peek
// (open, read, close) per message.
//
// The answer follows the peek's rules for the header: a frame whose 569 header bytes
// cannot all be read, or whose length is below 560, is unreadable (a peek of it answers
// an I/O error). Files are only read, never written. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/IndexEntry.h"
#include "storage/QStorage.h"
#include "storage/SegmentFormat.h"
#include "support/FileHandle.h"
#include "support/MessageHeader.h"

namespace tavorne::cli {

struct FrameHeaders {
    bool readable = false;   // the frame header and message header could be read
    bool frameRead = false;  // the frame header could be read (`frame` is valid)
    format::FrameHeader frame;
    MessageHeader header;       // valid when readable
    std::int64_t fileSize = -1;  // of the segment file when it was opened; -1 unknown
};

class HeaderReader {
public:
    static constexpr std::size_t kMaxOpenFiles = 32;

    // `storage` names the segment files (segmentPath) and must outlive the reader.
    explicit HeaderReader(const QStorage& storage) : storage_(storage) {}

    FrameHeaders read(const IndexEntry& entry);

    // The body of a message whose headers `read` gave (readable, and reading back whole
    // by readBackProblem): bodyLength bytes after the message header, none for a
    // length of -1. False when the file does not give them all.
    bool readBody(const IndexEntry& entry, const FrameHeaders& headers, std::string& body);

    // The body length a peek reports for a readable header: bodyLength, or 0 when it is
    // -1 (no length set); as the unsigned 32-bit number TavPeek prints.
    static std::uint32_t reportedBodyLength(const MessageHeader& header) noexcept;

private:
    struct OpenFile {
        std::int32_t segment = 0;
        FileHandle file;
        std::int64_t size = -1;
        std::uint64_t lastUse = 0;
    };
    OpenFile* fileFor(std::int32_t segment);

    const QStorage& storage_;
    std::vector<OpenFile> files_;
    std::uint64_t uses_ = 0;
};

}  // namespace tavorne::cli
