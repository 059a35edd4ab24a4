/*
 * Prints messages appended to a queue's segment files after it was opened, by remembering for each
 * file the offset where the next frame should begin. The constructor sets these offsets from the
 * index; each pass then lists the directory, carries over the state of known files and reads whole
 * frames from the offset towards the end of the file. A frame still being written leaves the
 * offset alone and is tried again on the next pass, while damage to the frame chain stalls the
 * file until it is truncated or replaced.
 */
#include "QueueFollower.h"

#include <algorithm>

#include "JsonRecord.h"
#include "QueueAccess.h"
#include "storage/SegmentDirectory.h"
#include "support/SegmentFormat.h"
#include "storage/SegmentWalker.h"
#include "support/ChangeWatch.h"
#include "support/FileHandle.h"

namespace tavorne::cli {

namespace {

// Bytes that must have been read past the frame header before indexEntryFromHeader is given the
// buffer.
constexpr std::size_t kIndexedHeaderBytes = 42;

}  // namespace

QueueFollower::QueueFollower(const std::string& directory, const QStorage& storage, const MessageFilter& filter,
                             RowPrinter& printer, ToolReporter& reporter, ToolReporter::Show show, Console& console)
    : directory_(directory), storage_(storage), filter_(filter), printer_(printer), reporter_(reporter), show_(show),
      console_(console) {
    startFrom(storage);
}

// Each listed segment is followed from the end of its last indexed frame (or its start
// when none was indexed): what lies beyond was written after the scan, or was not
// indexed because of damage, which the first pass meets again.
void QueueFollower::startFrom(const QStorage& storage) {
    std::map<std::int32_t, std::int32_t> lastOffset;
    const MessageIndex& index = storage.index();
    for (std::int32_t p = 0; p < index.count(); ++p) {
        const IndexEntry& e = index.entryAtPosition(p);
        auto [it, added] = lastOffset.emplace(e.segment, e.offset);
        // The highest offset wins, whatever order the index lists the positions in.
        if (!added) it->second = std::max(it->second, e.offset);
    }
    for (const ListedSegment& s : SegmentDirectory(directory_).list()) {
        Tracked t;
        t.path = s.path;
        t.identity = fileIdentity(s.path);
        if (const auto it = lastOffset.find(s.number); it != lastOffset.end()) {
            FileHandle file = FileHandle::openExisting(s.path, FileHandle::Access::Read);
            unsigned char buf[format::kFrameHeaderSize];
            if (file.isOpen() && file.readAt(it->second, buf, sizeof buf) == static_cast<std::int64_t>(sizeof buf)) {
                const format::FrameHeader frame = format::FrameHeader::decode(buf);
                t.next = it->second + static_cast<std::int64_t>(format::kFrameHeaderSize) + frame.length;
            }
            // This also holds when the file could not be opened or the header not read, since next
            // then stays where it began.
            if (t.next <= it->second) t.stalled = true;  // a length that goes backwards ended the scan here
        }
        files_.emplace(s.number, std::move(t));
    }
}

void QueueFollower::run(std::int64_t intervalMilliseconds, bool poll) {
    ChangeWatch watch(directory_, poll);
    // One pass before the first wait picks up what was written since the scan.
    pass();
    while (watch.wait(intervalMilliseconds) != ChangeWatch::Wake::Stop) {
        pass();
        // The pass has just flushed the rows, so a failed write, such as one to a closed pipe,
        // shows here and ends the follow.
        if (std::ferror(console_.out)) return;
    }
}

// Only the JSON record carries kind and size, and only the plain line carries text. Callers with
// no size to give pass -1.
void QueueFollower::event(const Tracked& t, const char* kind, const std::string& text, std::int64_t size) {
    if (show_ == ToolReporter::Show::Silent) return;
    if (show_ == ToolReporter::Show::Json) {
        JsonRecord("follow").add("file", t.path).add("event", kind).add("size", size).writeTo(console_.err);
    } else {
        std::fprintf(console_.err, "tavorne: follow: %s: %s\n", t.path.c_str(), text.c_str());
    }
    std::fflush(console_.err);
}

// The damage is placed at t.next, so this must run before the offset moves. The caller stalls the
// file afterwards, which keeps later passes from reporting the same spot again.
void QueueFollower::damage(const Tracked& t, std::int32_t segment, DamageKind kind) {
    for (const DamageRecord& d : reporter_.damages()) {
        if (d.path == t.path && d.offset == t.next && d.kind == kind) return;  // reported when the queue was opened
    }
    reporter_.reportOwn(DamageRecord{t.path, segment, t.next, kind});
}

void QueueFollower::pass() {
    HeaderReader reader(storage_);  // fresh each pass: files may have been replaced since
    // Files found in the listing move from files_ to here, so what is left in files_ after the
    // loop has gone from the directory.
    std::map<std::int32_t, Tracked> seen;
    for (const ListedSegment& s : SegmentDirectory(directory_).list()) {
        auto it = files_.find(s.number);
        Tracked t;
        if (it == files_.end()) {
            t.path = s.path;  // a new segment file: followed from its start
            t.identity = fileIdentity(s.path);
        } else {
            t = std::move(it->second);
            const auto identity = fileIdentity(s.path);
            // Only two known identities can show a replacement; when either is missing, the offset
            // is kept.
            if (identity && t.identity && *identity != *t.identity) {
                event(t, "replaced", "replaced by another file; followed from its start", -1);
                t.next = 0;
                t.stalled = false;
            }
            t.identity = identity;
            files_.erase(it);
        }
        follow(s.number, t, reader);
        seen.emplace(s.number, std::move(t));
    }
    for (const auto& [number, t] : files_) event(t, "deleted", "deleted; no longer followed", -1);
    files_ = std::move(seen);
    std::fflush(console_.out);
}

void QueueFollower::follow(std::int32_t segment, Tracked& t, HeaderReader& reader) {
    FileHandle file = FileHandle::openExisting(t.path, FileHandle::Access::Read);
    if (!file.isOpen()) return;  // not (yet) readable: looked at again next time
    const std::int64_t size = file.size();
    if (size < 0) return;
    // With next at 900 and a new size of 600, following goes on at 600. The stall is lifted
    // because the damaged bytes may be gone.
    if (t.size >= 0 && size < t.size) {
        event(t, "truncated", "truncated to " + std::to_string(size) + " bytes; followed from there", size);
        t.next = std::min(t.next, size);
        t.stalled = false;
    }
    // Stored before the stalled check, so that a stalled file that shrinks later is compared with
    // its latest size.
    t.size = size;
    if (t.stalled) return;
    constexpr auto kHead = static_cast<std::int64_t>(format::kFullHeaderSize);
    unsigned char buf[format::kFullHeaderSize];
    while (t.next + static_cast<std::int64_t>(format::kFrameHeaderSize) <= size) {
        const std::int64_t got = file.readAt(t.next, buf, sizeof buf);
        if (got < static_cast<std::int64_t>(format::kFrameHeaderSize)) return;
        const format::FrameHeader frame = format::FrameHeader::decode(buf);
        if (frame.magic != format::kMagic) {
            damage(t, segment, DamageKind::BadMagic);
            t.stalled = true;
            return;
        }
        const std::int64_t end = t.next + static_cast<std::int64_t>(format::kFrameHeaderSize) + frame.length;
        // A length of minus kFrameHeaderSize would give end == next and loop for ever on one
        // frame; anything lower would go back over bytes already read.
        if (end <= t.next) {
            damage(t, segment, DamageKind::BackwardLength);
            t.stalled = true;
            return;
        }
        if (end > size) return;  // not written whole yet
        // A removed frame prints nothing but still moves next on.
        if (frame.removed == 0) {
            if (got < static_cast<std::int64_t>(format::kFrameHeaderSize + kIndexedHeaderBytes)) return;
            const IndexEntry entry =
                indexEntryFromHeader(buf + format::kFrameHeaderSize, segment, static_cast<std::int32_t>(t.next));
            MessageHeaders headers;
            headers.frame = frame;
            headers.hasFrameHeader = true;
            headers.fileSize = size;
            // Without the full header the message stays unreadable, and a label or body filter
            // then drops it.
            if (got == kHead && static_cast<std::uint32_t>(frame.length) >= format::kMessageHeaderSize) {
                std::copy(buf + format::kFrameHeaderSize, buf + kHead, headers.header.data());
                headers.readable = true;
            }
            // The index fields are tested first, which spares reading the body of a message they
            // already rule out. followed_ goes up only for kept messages, across all segments, so
            // filters leave no gaps in these numbers.
            if (filter_.keepsEntry(entry) && filter_.keepsFrame(entry, headers, reader)) {
                const std::string_view problem = printer_.followedRow(++followed_, entry, headers, fileNameOf(t.path));
                if (!problem.empty()) {
                    reporter_.reportOwn(DamageRecord{t.path, segment, t.next, *damageKindNamed(problem)});
                }
            }
        }
        // A row with a problem does not stall the file, because the frame's length still leads to
        // the next one. The offset moves last, since the damage record above needs that of the
        // current frame.
        t.next = end;
    }
}

}  // namespace tavorne::cli
