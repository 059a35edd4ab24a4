// One open queue directory: its configuration, the message index built by the
// start-up scan, the cursor table and the lock that serialises every public operation.
//
// Complete when the constructor returns: construction runs the whole scan. The four
// public operations may be called from several threads at once; construction and
// destruction must not overlap any other use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/CursorTable.h"
#include "index/MessageIndex.h"
#include "index/SeenFrame.h"
#include "storage/DamageReporter.h"
#include "storage/FrameVerdict.h"
#include "storage/PeekedMessage.h"
#include "storage/SegmentDirectory.h"
#include "support/Event.h"
#include "support/FileHandle.h"
#include "support/Message.h"
#include "support/Mutex.h"
#include "support/ThreadAnnotations.h"

namespace tavorne {

class DirectoryHandle;
class SegmentReader;
struct WalkTotals;

class QStorage {
public:
    static constexpr std::int32_t kArchiveSizeLimit = 0x200000;
    // How a peek opens a segment file: for reading and writing, though nothing is
    // written, so that a file that grants no write access does not open.
    static constexpr FileHandle::Access kPeekAccess = FileHandle::Access::ReadWrite;

    // Scans `directory` (mode "1" and "8" load nothing); in mode "2" (exactly) also
    // opens the archive companion: name + ".archive" over directory + "/archive", mode
    // "8", size limit kArchiveSizeLimit. Damage goes to the library's standard-output
    // reporter. Nothing is reported to the caller: a missing or unreadable directory
    // gives an empty index, damaged files are indexed as far as they can be read.
    // Out of memory: a companion that cannot be allocated is left null; a failed
    // allocation during the scan itself (listing, index growth, counts) propagates as
    // std::bad_alloc after every member built so far is released, so the caller gets
    // no half-built storage (the exports turn that into "no storage").
    QStorage(const std::string& name, const std::string& directory, const std::string& mode,
             std::int32_t sizeLimit);
    // The same, with damage and progress sent to `reporter`, which must outlive the
    // constructor call.
    QStorage(const std::string& name, const std::string& directory, const std::string& mode,
             std::int32_t sizeLimit, DamageReporter& reporter);
    // Destroys the companion first, then the members in reverse order (the cursor
    // table before the index).
    virtual ~QStorage();
    QStorage(const QStorage&) = delete;
    QStorage& operator=(const QStorage&) = delete;

    // Public operations. The three cursor operations hold the lock for their whole run;
    // peekCursor holds it for its cursor, handle and index work and reads the file after
    // giving it back. The lock is not recursive: the thread-safety build rejects a call
    // of one with it held.
    std::int32_t createCursor(std::int32_t& cursorId) TAV_EXCLUDES(mutex_);
    std::int32_t deleteCursor(std::int32_t cursorId) TAV_EXCLUDES(mutex_);
    std::int32_t advanceCursor(std::int32_t cursorId, std::uint32_t steps) TAV_EXCLUDES(mutex_);
    // The message under the cursor, read back from its segment file (FrameReader): the
    // code of the cursor and index work (0, a code of validateCursor, QERR_BAD_POSITION
    // for a removed entry, QERR_IO when memory runs out) and, once the frame is reached,
    // the reader's verdict. The host's result code and diagnostic line for it are the
    // exported layer's (api/PeekVerdict.h).
    // The file is opened with `access`: the peek's own is read-write (kPeekAccess); a
    // reader that wants no write access passes Access::Read.
    PeekOutcome peekCursor(bool withBody, std::int32_t cursorId, Message& message,
                           FileHandle::Access access = kPeekAccess) TAV_EXCLUDES(mutex_);
    // The same peek into a PeekedMessage: the same outcomes, handle ids and file work,
    // and afterwards `message` holds the header and body bytes that a
    // fresh Message would hold. What TavPeek uses; it builds no stream.
    PeekOutcome peekCursor(bool withBody, std::int32_t cursorId, PeekedMessage& message,
                           FileHandle::Access access = kPeekAccess) TAV_EXCLUDES(mutex_);

    // Where the peek of one message reads: its entry's segment and the frame's offset,
    // and what the scan saw of the frame there (the read refuses a frame that changed).
    struct FrameLocation {
        std::int32_t segment = 0;
        std::int32_t offset = 0;
        SeenFrame seen;
    };
    // The index half of the peek sequence (PeekSequence.h) in one hold of the lock:
    // createCursor, advanceCursor(n), the entry under the cursor as peekCursor finds it
    // (through a transient copy of the cursor's handle) and deleteCursor, one after
    // another. The same codes, handle ids and cursor ids as the four operations called
    // in turn: 0, or the code of advanceCursor, or QERR_BAD_POSITION for a removed
    // entry (QERR_IO when memory runs out). The cursor is deleted on every path. The
    // cursor side is CursorTable::visit, the four calls themselves. The frame is then
    // read with readFrame, without the lock.
    std::int32_t locateAtPosition(std::uint32_t n, FrameLocation& where) TAV_EXCLUDES(mutex_);
    // Asks the processor to bring the entry at position `n` into its cache, for a peek
    // at `n` that may come next: hosts read a queue head first, n = 0, 1, 2, ..., and the
    // system calls of the peek before have pushed the next entry out of the nearer
    // caches by then. A hint only: nothing is read for a position past the end, and
    // nothing changes. Like the load before the lock it reads only the index's order and
    // entries, which nothing changes once the scan is done, so it takes no lock.
    void expectPeekAt(std::uint32_t n) const noexcept TAV_NO_THREAD_SAFETY_ANALYSIS;
    // Reads the frame at `where` back from its segment file (FrameReader with `access`),
    // as peekCursor does after its index work: the reader's verdict, NoMemory when the
    // path cannot be built. Takes no lock: nothing it consults (the
    // directory, the paths the scan kept) changes once the scan is done.
    FrameProblem readFrame(const FrameLocation& where, bool withBody, Message& message,
                           FileHandle::Access access = kPeekAccess) const;
    FrameProblem readFrame(const FrameLocation& where, bool withBody, PeekedMessage& message,
                           FileHandle::Access access = kPeekAccess) const;

    // The path of segment `number` in the directory (SegmentDirectory::segmentPath).
    std::string segmentPath(std::int32_t number) const;
    // segmentPath(number) as kept by the start-up scan for every segment that it
    // indexed entries from, or null for any other number. Valid for the life of the
    // storage.
    const std::string* scannedSegmentPath(std::int32_t number) const noexcept;

    // Read-only views for tests and tools; not synchronised with the operations above.
    // index() and cursors() show members that the lock guards, so the thread-safety
    // analysis is switched off for these two alone: a lock taken inside would be given
    // back before the caller reads through the reference. Read through them only while
    // no operation runs on another thread (the tool is one thread; tests look before
    // their threads start or after they are joined). The other views show what the
    // scan wrote and nothing changes afterwards.
    const MessageIndex& index() const noexcept TAV_NO_THREAD_SAFETY_ANALYSIS { return index_; }
    const std::map<std::int32_t, std::int32_t>& segmentCounts() const noexcept { return segmentCounts_; }
    const CursorTable& cursors() const noexcept TAV_NO_THREAD_SAFETY_ANALYSIS { return cursors_; }
    std::int32_t lastSegment() const noexcept { return lastSegment_; }
    const std::string& mode() const noexcept { return mode_; }
    const std::string& directory() const noexcept { return directory_.path(); }
    const std::string& name() const noexcept { return name_; }
    std::int32_t sizeLimit() const noexcept { return sizeLimit_; }
    const QStorage* archive() const noexcept { return archive_.get(); }

private:
    // Start-up scan (StartupScan.cpp). Lists "*.q", drops names that do not start with
    // a segment number, sorts by number and walks each file, opened by segmentPath of
    // its number, into the index and segmentCounts_. The entries go in through one bulk
    // load for the whole scan, which leaves the index as insert-then-release per entry
    // would. Modes "1" and "8" (any letter case) load nothing.
    // Runs with the lock held (the constructor takes it, uncontended, for the scan).
    void loadSegments() TAV_REQUIRES(mutex_);
    // Walks the file of one listed name (opened by its segment's path, which the
    // storage keeps when entries come from it). `expectFiles` not 0: at its first entry
    // the load is told what so many files of this one's size would hold. `filesLeft`
    // files, this one included, are still to walk after `bytesWalked` bytes of files
    // walked before it (this file's size is added): from these the load hears how many
    // entries are still to come at the density met so far.
    void loadSegment(ListedSegment& segment, SegmentReader& reader, WalkTotals& totals, MessageIndex::BulkLoad& load,
                     const DirectoryHandle& listedIn, std::size_t expectFiles, std::size_t filesLeft,
                     std::int64_t& bytesWalked) TAV_REQUIRES(mutex_);

    // Cursor logic (CursorOperations.cpp), called with the lock held.
    // validateCursor hands back the cursor's handle whenever the id is found.
    std::int32_t validateCursor(std::int32_t cursorId, const PositionHandle*& handle) TAV_REQUIRES(mutex_);
    std::int32_t nextCursorId() const TAV_REQUIRES(mutex_);
    // peekCursor for either kind of message (PeekCursor.cpp).
    template <class Target>
    PeekOutcome peekCursorInto(bool withBody, std::int32_t cursorId, Target& message, FileHandle::Access access);
    // The index work of peekCursor, with the lock held: validateCursor, a transient copy
    // of the cursor's handle (one handle id spent), the entry's location, the copy
    // released. 0, a code of validateCursor, QERR_BAD_POSITION for a removed entry, or
    // QERR_IO when memory runs out.
    std::int32_t locateUnderCursor(std::int32_t cursorId, FrameLocation& where) TAV_REQUIRES(mutex_);
    // Loads the entry at `position` into the cache before the lock is taken
    // (MessageIndex::loadPosition). It reads only the index's order and entries, which
    // nothing changes once the scan is done, so it runs without the lock (and outside
    // the analysis).
    void loadEntry(std::int32_t position) const noexcept TAV_NO_THREAD_SAFETY_ANALYSIS;
    template <class Target>
    FrameProblem readFrameInto(const FrameLocation& where, bool withBody, Target& message,
                               FileHandle::Access access) const;
    friend class QStorageTestAccess;  // tests reach the index and the table through it (tests/testing)

    // Members in their design order; destroyed in reverse. The lock guards the index
    // (every cursor and every peek registers and releases handles in it) and the cursor
    // table: the clang thread-safety build rejects any touch of them without mutex_
    // held. The other members are written by the constructor only and read-only after.
    std::string mode_;
    MessageIndex index_ TAV_GUARDED_BY(mutex_);
    std::map<std::int32_t, std::int32_t> segmentCounts_;
    // (number, segmentPath(number)) of every segment with indexed entries, ascending by
    // number; filled by the scan, read-only afterwards.
    std::vector<std::pair<std::int32_t, std::string>> segmentPaths_;
    CursorTable cursors_ TAV_GUARDED_BY(mutex_);
    std::int32_t lastSegment_ = 0;
    SegmentDirectory directory_;
    std::int32_t sizeLimit_ = 0;
    Mutex mutex_;
    Event autoResetEvent_{0};
    Event manualResetEvent_{1};
    std::string name_;
    std::unique_ptr<QStorage> archive_;
    DamageReporter* reporter_ = nullptr;  // used only during construction
};

}  // namespace tavorne
