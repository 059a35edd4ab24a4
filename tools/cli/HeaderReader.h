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
#include <vector>

#include "index/IndexEntry.h"
#include "QueueAccess.h"
#include "storage/FrameReader.h"
#include "storage/QStorage.h"
#include "support/FileHandle.h"
#include "support/MessageHeader.h"

namespace tavorne::cli {

class HeaderReader {
public:
    static constexpr std::size_t kMaxOpenFiles = 32;

    // `storage` names the segment files (segmentPath) and must outlive the reader.
    explicit HeaderReader(const QStorage& storage) : storage_(storage), reader_(kReadOnlyAccess) {}

    FrameHeaders read(const IndexEntry& entry);

private:
    struct OpenFile {
        std::int32_t segment = 0;
        FileHandle file;
        std::uint64_t lastUse = 0;
    };
    FileHandle* fileFor(std::int32_t segment);

    const QStorage& storage_;
    FrameReader reader_;
    std::vector<OpenFile> files_;
    std::uint64_t uses_ = 0;
};

}  // namespace tavorne::cli
