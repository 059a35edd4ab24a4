/*
 * Copies the readable parts of one segment into a new file and reports every region it meets. The
 * recovery walk calls frame() and damaged() on the Copier, which joins adjacent frames of the same
 * kind into runs and writes a kept run when it ends. Output goes to a ".part" file that is synced,
 * closed and then renamed to the final path; a failure on the way leaves PartFile uncommitted, and
 * it removes the file. The last run has no later frame to end it, so copySegment must call flush()
 * after the walk.
 */
#include "SegmentCopy.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ExitCode.h"
#include "UsageError.h"
#include "storage/SegmentRecovery.h"
#include "support/NewFile.h"

namespace tavorne::cli {

namespace {

// A fixed buffer bounds memory use however long a run is: a run of 2621440 bytes is copied as
// 1048576, 1048576 and 524288.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// The temporary file, removed unless it was renamed into place.
class PartFile {
public:
    explicit PartFile(std::string path) : path_(std::move(path)) {}
    ~PartFile() {
        if (committed_) return;
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // matters when a CommandFailure is already unwinding.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    const std::string& path() const noexcept { return path_; }
    void commit() noexcept { committed_ = true; }

private:
    std::string path_;
    bool committed_ = false;
};

// Keeps references to the files, both paths and the handler, so all of them must outlive it.
class Copier final : public RecoverySink {
public:
    Copier(FileHandle& source, const std::string& path, NewFile& out, const std::string& outPath, bool dropRemoved,
           const RegionHandler& onRegion)
        : source_(source), path_(path), out_(out), outPath_(outPath), dropRemoved_(dropRemoved), onRegion_(onRegion),
          buffer_(kCopyChunk) {}

    void frame(std::int64_t offset, std::int64_t bytes, bool live, bool hidden) override {
        const CopiedRegion::Kind kind = !live && dropRemoved_ ? CopiedRegion::Kind::Removed : CopiedRegion::Kind::Kept;
        // A run grows while frames touch and agree in kind and hidden. Frames at 0 (100 bytes) and
        // 100 (50 bytes) make one run of 150; a next frame at 200 starts another.
        if (!open_ || run_.kind != kind || run_.hidden != hidden || run_.offset + run_.bytes != offset) {
            flush();
            open_ = true;
            run_ = CopiedRegion{};
            run_.kind = kind;
            run_.offset = offset;
            run_.hidden = hidden;
            // keptBytes counts what is already written, so the flush() above must copy the
            // previous run before this is read.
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
        // Ending the open run first keeps the reported regions in walk order. Damaged bytes are
        // counted but not copied.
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
        if (!open_) return;
        open_ = false;
        if (run_.kind == CopiedRegion::Kind::Kept) copy(run_.offset, run_.bytes);
        onRegion_(run_);
    }

    const SegmentCopyTotals& totals() const noexcept { return totals_; }

private:
    void copy(std::int64_t offset, std::int64_t bytes) {
        while (bytes > 0) {
            const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(bytes, kCopyChunk));
            const std::int64_t got = source_.readAt(offset, buffer_.data(), chunk);
            // A short read is a failure as well: the walk already saw these bytes, so fewer of
            // them means the source changed.
            if (got != static_cast<std::int64_t>(chunk)) {
                throw CommandFailure(kExitQueueUnreadable, "cannot read '" + path_ + "' at offset " +
                                                               std::to_string(offset) +
                                                               " (the file changed or could not be read)");
            }
            if (!out_.write(buffer_.data(), chunk)) {
                throw CommandFailure(kExitInternal, "cannot write '" + outPath_ + "': " + std::strerror(errno));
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
    const RegionHandler& onRegion_;
    std::vector<unsigned char> buffer_;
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
                              const RegionHandler& onRegion) {
    // Declared before out and so destroyed after it: on an error the file object goes first, then
    // the path is removed.
    PartFile part(outPath + ".part");
    NewFile out = NewFile::create(part.path());
    if (!out.isOpen()) {
        throw CommandFailure(kExitInternal, "cannot create '" + part.path() + "': " + std::strerror(errno));
    }
    Copier copier(source, path, out, part.path(), dropRemoved, onRegion);
    SilentReporter reporter;
    const SegmentRecovery recovery =
        recoverSegment(source, path, segment, reader, reporter, [](const WalkedFrame&) {}, &copier);
    // Must precede syncAndClose(), since it may still write the final kept run.
    copier.flush();
    if (recovery.walk.fileSize < 0 || recovery.hidden.readError) {
        throw CommandFailure(kExitQueueUnreadable, "cannot read '" + path + "'");
    }
    if (!out.syncAndClose()) {
        throw CommandFailure(kExitInternal, "cannot write '" + part.path() + "': " + std::strerror(errno));
    }
    if (!renameNoReplace(part.path(), outPath)) {
        throw CommandFailure(kExitInternal, "cannot rename '" + part.path() + "' to '" + outPath +
                                                "': " + std::strerror(errno));
    }
    part.commit();
    return copier.totals();
}

}  // namespace tavorne::cli
