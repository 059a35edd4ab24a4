/*
 * Finds the entry's segment in a small cache of open files, replacing the least recently used one
 * when full, and has the frame reader read the headers at the entry's offset.
 */
#include "HeaderReader.h"

#include <algorithm>

namespace tavorne::cli {

// The returned pointer holds only until the next call, which may move or replace the cached files.
FileHandle* HeaderReader::fileFor(std::int32_t segment) {
    ++uses_;
    for (OpenFile& f : files_) {
        if (f.segment == segment) {
            f.lastUse = uses_;
            // Failed opens stay cached too, so a missing segment is not reopened for each of its
            // messages.
            return f.file.isOpen() ? &f.file : nullptr;
        }
    }
    OpenFile opened;
    opened.segment = segment;
    opened.file = reader_.open(storage_.segmentPath(segment));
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
    FileHandle* file = fileFor(entry.segment);
    if (file == nullptr) return FrameHeaders{};
    return FrameReader::readHeaders(*file, entry.offset);
}

}  // namespace tavorne::cli
