#include "HeaderReader.h"

#include <algorithm>
#include <cstring>

namespace tavorne::cli {

FileHandle* HeaderReader::fileFor(std::int32_t segment) {
    ++uses_;
    for (OpenFile& f : files_) {
        if (f.segment == segment) {
            f.lastUse = uses_;
            return f.file.isOpen() ? &f.file : nullptr;
        }
    }
    OpenFile opened;
    opened.segment = segment;
    opened.file = FileHandle::openExisting(storage_.segmentPath(segment), FileHandle::Access::Read);
    opened.lastUse = uses_;
    if (files_.size() < kMaxOpenFiles) {
        files_.push_back(std::move(opened));
        OpenFile& f = files_.back();
        return f.file.isOpen() ? &f.file : nullptr;
    }
    // Replace the file used longest ago.
    OpenFile& oldest = *std::min_element(files_.begin(), files_.end(),
                                         [](const OpenFile& a, const OpenFile& b) { return a.lastUse < b.lastUse; });
    oldest = std::move(opened);
    return oldest.file.isOpen() ? &oldest.file : nullptr;
}

FrameHeaders HeaderReader::read(const IndexEntry& entry) {
    FrameHeaders out;
    FileHandle* file = fileFor(entry.segment);
    if (file == nullptr) return out;
    unsigned char buf[format::kFullHeaderSize];
    const std::int64_t got = file->readAt(entry.offset, buf, sizeof buf);
    if (got >= static_cast<std::int64_t>(format::kFrameHeaderSize)) out.frame = format::FrameHeader::decode(buf);
    if (got < static_cast<std::int64_t>(sizeof buf)) return out;
    if (static_cast<std::uint32_t>(out.frame.length) < format::kMessageHeaderSize) return out;
    std::memcpy(out.header.data(), buf + format::kFrameHeaderSize, format::kMessageHeaderSize);
    out.readable = true;
    return out;
}

std::uint32_t HeaderReader::reportedBodyLength(const MessageHeader& header) noexcept {
    const std::int32_t length = header.bodyLength();
    return length == -1 ? 0u : static_cast<std::uint32_t>(length);
}

}  // namespace tavorne::cli
