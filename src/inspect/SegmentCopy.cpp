/*
 * Copies a segment file's recoverable frames into a new file while the recovery walk is still
 * running. copySegment creates the file and lets recoverSegment push frames and damaged stretches,
 * in file order, into the Copier. The Copier gathers adjacent frames of one kind into a run and
 * writes or reports it only when something different follows, so a last flush has to close the
 * final run. Running totals also serve as the write position in the copy. Failures leave as
 * SegmentCopyFailure, and the finished file is handed on only after the walk has proved readable.
 */
#include "inspect/SegmentCopy.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "inspect/SegmentRecovery.h"
#include "storage/FrameVerdict.h"
#include "support/LittleEndian.h"
#include "support/NewFile.h"
#include "support/SegmentFormat.h"
#include "support/StopSignal.h"

namespace tavorne {

namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

void stopIfRequested() {
    if (StopSignalScope::requested()) {
        throw SegmentCopyFailure(SegmentCopyFailure::Cause::Interrupted, "interrupted: nothing was put in place, and what was written is removed");
    }
}

// Between calls at most one run is pending: run_ means something only while open_ is set, and its
// bytes are not yet in the copy or in keptBytes.
class Copier final : public RecoverySink {
public:
    Copier(FileHandle& source, const std::string& path, NewFile& out, const std::string& outPath, bool dropRemoved,
           SegmentReader& lengths, const RegionHandler& onRegion)
        : source_(source), path_(path), out_(out), outPath_(outPath), dropRemoved_(dropRemoved), lengths_(lengths),
          onRegion_(onRegion), buffer_(kCopyChunk), fileSize_(source.size()) {}

    void frame(std::int64_t offset, std::int64_t bytes, bool live, bool hidden) override {
        // A frame the walk reached may still not read back (one found behind damage has
        // passed the chain rule, whose body length agrees with its length).
        if (live && !hidden) {
            if (const std::optional<DamageKind> problem = readBackOf(offset, bytes)) {
                damagedRegion(offset, bytes, damageKindName(*problem));
                return;
            }
        }
        // Removed frames that are not dropped count as Kept, so they share a run with the live
        // frames around them and the run's frames can exceed its messages.
        const CopiedRegion::Kind kind = !live && dropRemoved_ ? CopiedRegion::Kind::Removed : CopiedRegion::Kind::Kept;
        // The last test catches a gap: a run at offset 0 with 1200 bytes takes a frame at 1200,
        // but one at 1500 starts a new run.
        if (!open_ || run_.kind != kind || run_.hidden != hidden || run_.offset + run_.bytes != offset) {
            flush();
            open_ = true;
            run_ = CopiedRegion{};
            run_.kind = kind;
            run_.offset = offset;
            run_.hidden = hidden;
            // Right only after the flush above: by then every earlier kept run is written and
            // counted, so the total is where this run will start.
            run_.outOffset = totals_.keptBytes;
        }
        run_.bytes += bytes;
        ++run_.frames;
        if (kind == CopiedRegion::Kind::Removed) {
            ++totals_.removedDropped;
        } else if (live) {
            ++run_.messages;
            ++totals_.messages;
            if (hidden) ++totals_.hiddenMessages;
        } else {
            ++totals_.removedKept;
        }
    }

    void damaged(std::int64_t offset, std::int64_t bytes, const char* why) override {
        damagedRegion(offset, bytes, cutOffFrameProblem(offset, why));
    }

    void damagedRegion(std::int64_t offset, std::int64_t bytes, std::string_view why) {
        // Closing the pending run first keeps the regions reported in file order.
        flush();
        CopiedRegion region;
        region.kind = CopiedRegion::Kind::Damaged;
        region.offset = offset;
        region.bytes = bytes;
        region.why = why;
        totals_.damagedBytes += bytes;
        ++totals_.damagedRegions;
        onRegion_(region);
    }

    // Ends the current run: copies a kept run's bytes and reports the run.
    void flush() {
        // Lets callers flush without knowing whether a run is pending, as when two damaged regions
        // follow each other.
        if (!open_) return;
        open_ = false;
        if (run_.kind == CopiedRegion::Kind::Kept) copy(run_.offset, run_.bytes);
        onRegion_(run_);
    }

    const SegmentCopyTotals& totals() const noexcept { return totals_; }

private:
    // A live frame cut off by the end of its file is named as check names it: by why its
    // message does not read back (its body reaches past the end), one name for one frame.
    std::string_view cutOffFrameProblem(std::int64_t offset, std::string_view why) {
        // Both sides are compared as text, not as pointers. Any other name passes through
        // unchanged, and so does this one whenever the bytes needed for a closer finding cannot be
        // fetched.
        if (why != damageKindName(DamageKind::FrameBeyondEnd)) return why;
        const SegmentReader::View head = lengths_.fetch(offset, format::kFrameHeaderSize);
        if (head.size != format::kFrameHeaderSize) return why;
        const format::FrameHeader frame = format::FrameHeader::decode(head.data);
        if (frame.magic != format::kMagic || frame.removed != 0) return why;
        const std::int64_t at = offset + static_cast<std::int64_t>(format::kFrameHeaderSize) +
                                static_cast<std::int64_t>(format::header::kBodyLength);
        const SegmentReader::View bodyLength = lengths_.fetch(at, 4);
        if (bodyLength.size != 4) return why;
        const std::optional<DamageKind> problem =
            readBackDamage(frame.length, le::loadI32(bodyLength.data), offset, fileSize_);
        return problem ? std::string_view(damageKindName(*problem)) : why;
    }

    // The read-back finding of the whole live frame [offset, offset + bytes).
    std::optional<DamageKind> readBackOf(std::int64_t offset, std::int64_t bytes) {
        const std::int64_t at = offset + static_cast<std::int64_t>(format::kFrameHeaderSize) +
                                static_cast<std::int64_t>(format::header::kBodyLength);
        const SegmentReader::View bodyLength = lengths_.fetch(at, 4);
        // Unlike in cutOffFrameProblem, a short fetch is an error here: the walk handed this frame
        // over as lying wholly inside the file.
        if (bodyLength.size != 4) {
            throw SegmentCopyFailure(SegmentCopyFailure::Cause::SourceUnreadable, "cannot read '" + path_ + "' at offset " + std::to_string(at) +
                                                           " (the file changed or could not be read)");
        }
        // Undoes the sum that made `bytes`: a frame of 609 bytes less its 9-byte frame header
        // gives back the length 600.
        const auto length = static_cast<std::int32_t>(bytes - static_cast<std::int64_t>(format::kFrameHeaderSize));
        return readBackDamage(length, le::loadI32(bodyLength.data), offset, fileSize_);
    }

    void copy(std::int64_t offset, std::int64_t bytes) {
        while (bytes > 0) {
            // Asked before every chunk, so a stop request waits for at most 1 MiB of copying even
            // inside a very long run.
            stopIfRequested();
            const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(bytes, kCopyChunk));
            const std::int64_t got = source_.readAt(offset, buffer_.data(), chunk);
            // A short read ends the copy, since writing the whole chunk would put stale buffer
            // bytes into it.
            if (got != static_cast<std::int64_t>(chunk)) {
                throw SegmentCopyFailure(SegmentCopyFailure::Cause::SourceUnreadable, "cannot read '" + path_ + "' at offset " +
                                                               std::to_string(offset) +
                                                               " (the file changed or could not be read)");
            }
            if (!out_.write(buffer_.data(), chunk)) {
                throw SegmentCopyFailure(SegmentCopyFailure::Cause::CopyUnwritable, "cannot write '" + outPath_ + "': " + std::strerror(errno));
            }
            offset += got;
            bytes -= got;
            totals_.keptBytes += got;
        }
    }

    FileHandle& source_;
    const std::string& path_;
    NewFile& out_;
    const std::string& outPath_;
    bool dropRemoved_;
    SegmentReader& lengths_;
    const RegionHandler& onRegion_;
    std::vector<unsigned char> buffer_;
    // Taken once at construction, so every frame is judged against the same end of file.
    std::int64_t fileSize_;
    CopiedRegion run_;
    bool open_ = false;
    SegmentCopyTotals totals_;
};

// Damage is told through the regions; the walk's reports are not shown.
class SilentReporter final : public DamageReporter {
public:
    void report(const Damage&) override {}
};

}  // namespace

SegmentCopyTotals copySegment(FileHandle& source, const std::string& path, std::int32_t segment,
                              const std::string& outPath, bool dropRemoved, SegmentReader& reader,
                              SegmentReader& lengths, const CopyHandler& onCopied, const RegionHandler& onRegion) {
    // Comes before the file is created, so a stop already requested leaves no new file behind.
    stopIfRequested();
    NewFile out = NewFile::create(outPath);
    if (!out.isOpen()) {
        throw SegmentCopyFailure(SegmentCopyFailure::Cause::CopyUnwritable, "cannot create '" + outPath + "': " + std::strerror(errno));
    }
    // The Copier fetches body lengths through `lengths` while the walk is using `reader`, so this
    // attachment has to last through the whole recovery.
    const ReaderAttachment lengthsOfThisFile(lengths, source);
    Copier copier(source, path, out, outPath, dropRemoved, lengths, onRegion);
    SilentReporter reporter;
    // The visitor does nothing because the frames arrive through the sink, which also gets the
    // hidden and damaged pieces.
    const SegmentRecovery recovery =
        recoverSegment(source, path, segment, reader, reporter, [](const WalkedFrame&) {}, &copier);
    // No later piece comes to close the last run; without this its bytes would be missing from the
    // copy and from the totals.
    copier.flush();
    if (recovery.walk.fileSize < 0 || recovery.hidden.readError) {
        throw SegmentCopyFailure(SegmentCopyFailure::Cause::SourceUnreadable, "cannot read '" + path + "'");
    }
    // Reached only when nothing threw, so the handler gets ownership of a completely written file.
    onCopied(std::move(out), outPath);
    return copier.totals();
}

}  // namespace tavorne
