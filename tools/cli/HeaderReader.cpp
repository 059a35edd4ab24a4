#include "HeaderReader.h"

#include <algorithm>
#include <cstring>

namespace tavorne::cli {

HeaderReader::OpenFile* HeaderReader::fileFor(std::int32_t segment) {
    ++uses_;
    for (OpenFile& f : files_) {
        if (f.segment == segment) {
            f.lastUse = uses_;
            return f.file.isOpen() ? &f : nullptr;
        }
    }
    OpenFile opened;
    opened.segment = segment;
    opened.file = FileHandle::openExisting(storage_.segmentPath(segment), FileHandle::Access::Read);
    if (opened.file.isOpen()) opened.size = opened.file.size();
    opened.lastUse = uses_;
    if (files_.size() < kMaxOpenFiles) {
        files_.push_back(std::move(opened));
        OpenFile& f = files_.back();
        return f.file.isOpen() ? &f : nullptr;
    }
    // Replace the file used longest ago.
    OpenFile& oldest = *std::min_element(files_.begin(), files_.end(),
                                         [](const OpenFile& a, const OpenFile& b) { return a.lastUse < b.lastUse; });
    oldest = std::move(opened);
    return oldest.file.isOpen() ? &oldest : nullptr;
}

bool HeaderReader::readBody(const IndexEntry& entry, const FrameHeaders& headers, std::string& body) {
    body.clear();
    const std::int32_t length = headers.header.bodyLength();
    if (length == -1) return true;
    if (length < 0) return false;
    OpenFile* f = fileFor(entry.segment);
    if (f == nullptr) return false;
    body.resize(static_cast<std::size_t>(length));
    const std::int64_t at = std::int64_t{entry.offset} + static_cast<std::int64_t>(format::kFullHeaderSize);
    return f->file.readAt(at, body.data(), body.size()) == static_cast<std::int64_t>(length);
}

FrameHeaders HeaderReader::read(const IndexEntry& entry) {
    FrameHeaders out;
    OpenFile* opened = fileFor(entry.segment);
    if (opened == nullptr) return out;
    out.fileSize = opened->size;
    FileHandle* file = &opened->file;
    unsigned char buf[format::kFullHeaderSize];
    const std::int64_t got = file->readAt(entry.offset, buf, sizeof buf);
    if (got >= static_cast<std::int64_t>(format::kFrameHeaderSize)) {
        out.frame = format::FrameHeader::decode(buf);
        out.frameRead = true;
    }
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
