#include "storage/SegmentWalker.h"

#include <algorithm>
#include <limits>

#include "support/LittleEndian.h"
#include "support/MessageHeader.h"
#include "support/SegmentFormat.h"

namespace tavorne {

WalkResult walkSegment(FileHandle& file, const std::string& path, std::int32_t segment, SegmentReader& reader,
                       DamageReporter& reporter, FrameVisitor visitor, WalkTotals* totals) {
    using namespace format;
    WalkResult result;
    result.opened = true;
    // The size the open noted saves a call per file (it matters with many small files).
    // A file opened on the listing's word has none noted: the first block read tells
    // it when it reaches the end (a small file), else it is asked for then.
    const bool sizeFromFirstRead = file.sizeAtOpen() < 0 && file.openedFromListing();
    result.fileSize = file.sizeAtOpen() >= 0 ? file.sizeAtOpen() : sizeFromFirstRead ? -1 : file.size();
    std::int64_t knownEnd = result.fileSize >= 0 ? result.fileSize : std::numeric_limits<std::int64_t>::max();

    const ReaderAttachment attachment(reader, file);
    const auto damage = [&](DamageKind kind, std::int64_t at) {
        result.damage = kind;
        result.stopOffset = at;
        reporter.report(Damage{path, segment, at, kind});
    };
    const auto visit = [&](const WalkedFrame& frame) {
        visitor(frame);
        ++result.frames;
        if (frame.live) ++result.liveFrames;
        if (totals != nullptr && ++totals->frames % WalkTotals::kProgressInterval == 0) {
            reporter.progress(totals->files, totals->frames);
        }
    };

    std::int64_t at = 0;
    for (;;) {
        // The frame's prefix and, in the same fetch, the rest of its message header up
        // to the stored body length: within a block they cost nothing more, and a long
        // frame's own read takes them in the same system call.
        const SegmentReader::View view = reader.fetch(at, kFullHeaderSize);
        if (view.size < 0) {
            // Put in the place of the listed file since the listing, something that is
            // not a regular file reads as an error: it does not open, as it would not
            // have under its own check.
            if (at == 0 && file.openedFromListing() && !file.isRegularFile()) return WalkResult{};
            damage(DamageKind::ReadError, at);
            break;
        }
        if (at == 0 && sizeFromFirstRead) {
            result.fileSize = reader.endIfReached();
            if (result.fileSize < 0) {
                // Longer than the first block: asked for its size, and whether it is
                // still a regular file (a device put in its place reads without end).
                if (!file.isRegularFile()) return WalkResult{};
                result.fileSize = file.size();
            }
            if (result.fileSize >= 0) knownEnd = result.fileSize;
        }
        if (view.size == 0) {
            result.stopOffset = at;
            break;
        }
        if (view.size < static_cast<std::int64_t>(kFrameHeaderSize)) {
            damage(DamageKind::TruncatedFrameHeader, at);
            break;
        }
        if (at > kMaxSegmentOffset) {
            damage(DamageKind::OffsetTooLarge, at);
            break;
        }
        WalkedFrame frame;
        frame.offset = at;
        frame.fileSize = result.fileSize;
        frame.header = FrameHeader::decode(view.data);
        if (frame.header.magic != kMagic) {
            damage(DamageKind::BadMagic, at);
            break;
        }
        frame.live = frame.header.removed == 0;
        if (frame.live) {
            if (view.size < static_cast<std::int64_t>(kFramePrefixSize)) {
                damage(DamageKind::ShortMessageHeader, at);
                break;
            }
            frame.indexedHeader = view.data + kFrameHeaderSize;
            if (view.size >= static_cast<std::int64_t>(kFullHeaderSize)) {
                frame.hasBodyLength = true;
                frame.storedBodyLength = le::loadI32(view.data + kFrameHeaderSize + header::kBodyLength);
            }
        }
        const std::int64_t length = frame.header.length;
        // The next frame's prefix is most likely in the block already: start loading it
        // while the visitor works on this frame.
        reader.prefetch(at + static_cast<std::int64_t>(kFrameHeaderSize) + length);
        visit(frame);

        if (length <= -static_cast<std::int64_t>(kFrameHeaderSize)) {
            damage(DamageKind::BackwardLength, at);
            break;
        }
        const std::int64_t next = at + static_cast<std::int64_t>(kFrameHeaderSize) + length;
        if (next > knownEnd) {
            damage(DamageKind::FrameBeyondEnd, at);
            break;
        }
        at = next;
    }
    return result;
}

WalkResult walkSegmentFile(const std::string& path, std::int32_t segment, SegmentReader& reader,
                           DamageReporter& reporter, FrameVisitor visitor, WalkTotals* totals,
                           const DirectoryHandle* listedIn) {
    const std::size_t separator = path.rfind(kPathSeparator);
    FileHandle file = listedIn != nullptr && separator != std::string::npos
                          ? FileHandle::openListedFile(*listedIn, path, separator + 1, FileHandle::Access::Read)
                          : FileHandle::openExisting(path, FileHandle::Access::Read);
    if (!file.isOpen()) return WalkResult{};
    WalkResult result = walkSegment(file, path, segment, reader, reporter, visitor, totals);
    file.close();
    return result;
}

IndexEntry indexEntryFromHeader(const unsigned char* header, std::int32_t segment, std::int32_t offset) noexcept {
    IndexEntry entry;
    entry.priority = le::loadI8(header + format::header::kPriority);
    std::copy_n(header + format::header::kFirstGuid, entry.firstGuid.size(), entry.firstGuid.begin());
    entry.headerByte17 = le::loadI8(header + format::header::kByte17);
    std::copy_n(header + format::header::kSecondGuid, entry.secondGuid.size(), entry.secondGuid.begin());
    entry.timestamp = le::loadI32(header + format::header::kTimestamp);
    entry.headerInt38 = le::loadI32(header + format::header::kInt38);
    entry.segment = segment;
    entry.offset = offset;
    entry.removed = 0;
    return entry;
}

}  // namespace tavorne
