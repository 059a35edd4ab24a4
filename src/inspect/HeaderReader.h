// Reads the frame header and the 560-byte message header of indexed messages straight
// from their segment files, for listing many messages quickly: one positioned read per
// message through a small cache of files kept open for reading, instead of a peek
// (open, read, close) per message.
//
// The answer is the frame reader's (storage/FrameReader.h), by the peek's rules for the
// header: a frame whose 569 header bytes cannot all be read, or whose length is below
// 560, is unreadable (a peek of it answers an I/O error). Files are opened read-only
// and never written. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/IndexEntry.h"
#include "storage/FrameReader.h"
#include "storage/QStorage.h"
#include "support/FileHandle.h"
#include "support/MessageHeader.h"

namespace tavorne {

// The headers of one indexed message as the frame reader found them, and the size of
// its segment file when the reader opened it (-1: unknown), to tell whether its body
// can be read back (storage/FrameVerdict.h).
struct MessageHeaders : FrameHeaders {
    std::int64_t fileSize = -1;
};

class HeaderReader {
public:
    static constexpr std::size_t kMaxOpenFiles = 32;

    // `storage` names the segment files (segmentPath) and must outlive the reader.
    explicit HeaderReader(const QStorage& storage) : storage_(storage), reader_(FileHandle::Access::Read) {}

    MessageHeaders read(const IndexEntry& entry);
    // The storage whose segment files the reader reads.
    const QStorage& storage() const noexcept { return storage_; }

    // The body of a message whose headers were read (readable, and reading back whole
    // by readBackDamage), whose header's bodyLength is `bodyLength`: that many bytes
    // after the message header, none for a length of -1. False when the file does not
    // give them all.
    bool readBody(const IndexEntry& entry, std::int32_t bodyLength, std::string& body);

private:
    struct OpenFile {
        std::int32_t segment = 0;
        FileHandle file;
        std::int64_t size = -1;
        std::uint64_t lastUse = 0;
    };
    OpenFile* fileFor(std::int32_t segment);

    const QStorage& storage_;
    FrameReader reader_;
    std::vector<OpenFile> files_;
    std::uint64_t uses_ = 0;
};

}  // namespace tavorne
