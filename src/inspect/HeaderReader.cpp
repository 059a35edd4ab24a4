/*
 * Serves header and body reads from a small set of open segment files. Both kinds of read go
 * through fileFor, which finds or opens the segment's file and stamps it with a use counter; once
 * the set is full, the lowest stamp is replaced. The returned pointer is good only until the next
 * fileFor call, which may move or replace the files.
 */
#include "inspect/HeaderReader.h"

#include <algorithm>

namespace tavorne {

HeaderReader::OpenFile* HeaderReader::fileFor(std::int32_t segment) {
    ++uses_;
    for (OpenFile& f : files_) {
        if (f.segment == segment) {
            f.lastUse = uses_;
            // A failed open is kept too, so the segment is not tried again while its slot lasts.
            return f.file.isOpen() ? &f : nullptr;
        }
    }
    OpenFile opened;
    opened.segment = segment;
    opened.file = reader_.open(storage_.segmentPath(segment));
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

MessageHeaders HeaderReader::read(const IndexEntry& entry) {
    MessageHeaders out;
    OpenFile* opened = fileFor(entry.segment);
    if (opened == nullptr) return out;
    // Assigns only the base part; fileSize is set separately from the size taken at opening.
    static_cast<FrameHeaders&>(out) = FrameReader::readHeaders(opened->file, entry.offset);
    out.fileSize = opened->size;
    return out;
}

bool HeaderReader::readBody(const IndexEntry& entry, std::int32_t length, std::string& body) {
    body.clear();
    if (length == -1) return true;
    if (length < 0) return false;
    OpenFile* f = fileFor(entry.segment);
    if (f == nullptr) return false;
    body.resize(static_cast<std::size_t>(length));
    const std::int64_t at = std::int64_t{entry.offset} + static_cast<std::int64_t>(format::kFullHeaderSize);
    // A short read or an error fails the comparison, though body has already been resized.
    return f->file.readAt(at, body.data(), body.size()) == static_cast<std::int64_t>(length);
}

}  // namespace tavorne
