// Reading the message under a cursor back from its segment file: the header, the
// body, every failure that answers QERR_IO, the codes of the cursor checks, and the
// body-length rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/PeekVerdict.h"
#include "QStorageTestAccess.h"
#include "Sanitizers.h"
#include "SegmentWriter.h"
#include "TestPlatform.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"
#include "support/FileHandle.h"

namespace tavorne {
namespace {

namespace fs = std::filesystem;
using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;

// Spelled as a number instead of through QERR_IO, so a change in the value that callers see fails
// these tests.
constexpr std::int32_t kIo = 4;

// Counts file opens through the file layer's fault seam; optionally fails every read
// from the (readsBeforeFailure + 1)-th on.
struct FileSpy {
    int opens = 0;
    // Moves only while readsBeforeFailure is 0 or more; otherwise the && in hook() stops before
    // the increment and this stays 0.
    int reads = 0;
    int readsBeforeFailure = -1;  // -1: no read fails
    static bool hook(FileOp op, void* context) {
        auto* spy = static_cast<FileSpy*>(context);
        if (op == FileOp::Open) ++spy->opens;
        if (op != FileOp::Read) return false;
        // True makes the operation fail. With readsBeforeFailure at 1, the first read compares 0
        // with 1 and passes, the second compares 1 with 1 and fails, and reads ends at 2.
        return spy->readsBeforeFailure >= 0 && spy->reads++ >= spy->readsBeforeFailure;
    }
    // The destructor clears the hook and does not restore an earlier one, so the lifetimes of two
    // spies must not overlap.
    FileSpy() { setFileFaultHook(&FileSpy::hook, this); }
    ~FileSpy() { setFileFaultHook(nullptr, nullptr); }
    // The hook holds this object's address, and a copy's destructor would remove the hook while
    // the first spy still relied on it.
    FileSpy(const FileSpy&) = delete;
    FileSpy& operator=(const FileSpy&) = delete;
};

std::string headerBytes(const Message& m) {
    return std::string(reinterpret_cast<const char*>(m.header.data()), format::kMessageHeaderSize);
}
// Encodes the header afresh from the spec, so the expected bytes do not depend on what is in the
// file at that moment.
std::string expectedHeader(const FrameSpec& f) {
    const auto h = testing::encodeHeader(f);
    return std::string(h.begin(), h.end());
}
// Takes the unread part of the stream, from the read position to the valid length, without moving
// the position.
std::string bodyBytes(const Message& m) {
    const MemoryStreamBuf& b = m.body.streamBuf();
    return std::string(b.data() + b.getPos(), static_cast<std::size_t>(b.validLength() - b.getPos()));
}

// open() has to come first, as the other helpers use path_ or storage_. Tests then change the file
// behind the storage's back, and the index keeps describing what was scanned.
class PeekCursorTest : public ::testing::Test {
protected:
    // Writes segment 3 from `seg` and opens a storage over it.
    void open(const SegmentWriter& seg) {
        path_ = dir_.write(3, seg);
        storage_ = openStorage(dir_.str().c_str(), standardOutputReporter());
    }
    // A cursor advanced `n` entries.
    std::int32_t cursorAt(std::uint32_t n) {
        // The caller owns the cursor: peek() deletes its own, while tests that call this directly
        // leave theirs in the storage.
        std::int32_t id = -1;
        storage_->createCursor(id);
        EXPECT_EQ(storage_->advanceCursor(id, n), TAV_OK);
        return id;
    }
    // Each call starts a new cursor, so n counts from the head whatever was peeked before. The
    // message belongs to the caller, who can fill it beforehand and see what a failed peek left in
    // it.
    std::int32_t peek(std::uint32_t n, bool withBody, Message& m) {
        const std::int32_t id = cursorAt(n);
        const std::int32_t r = peekResult(storage_->peekCursor(withBody, id, m));
        storage_->deleteCursor(id);
        return r;
    }
    // Can also lengthen the file, which the test of a body too large to allocate relies on.
    void truncateFile(std::uintmax_t size) { fs::resize_file(path_, size); }
    void rewriteFile(const SegmentWriter& seg) { seg.writeTo(path_); }

    // Destroyed after storage_, which is declared later, so the directory is still there while the
    // storage closes.
    QueueDir dir_;
    fs::path path_;
    std::unique_ptr<QStorage> storage_;
};

TEST_F(PeekCursorTest, ReadsTheHeaderAndLeavesTheBodyWithoutBody) {
    SegmentWriter seg;
    FrameSpec f;
    f.priority = 3;
    f.label = "hello";
    f.firstGuid = testing::makeGuid(9);
    f.body = testing::makeBody(100, 1);
    seg.add(f);
    open(seg);
    Message m;
    ASSERT_EQ(peek(0, false, m), TAV_OK);
    EXPECT_EQ(headerBytes(m), expectedHeader(f));
    // The file holds 100 body bytes, so an empty stream shows that they were left out on request.
    EXPECT_EQ(m.body.streamBuf().validLength(), 0);
    EXPECT_EQ(m.body.streamBuf().capacity(), 1024);
}

TEST_F(PeekCursorTest, BodySizesFromEmptyToBeyondOneRead) {
    struct Case {
        std::size_t size;
        std::int32_t capacity;
    };
    // Up to 1024 bytes the first block is enough; above that the capacity becomes the exact size,
    // so 1025 gives 1025 and no rounding up. 3527 body bytes after the 569 ahead of them make
    // 4096.
    const Case cases[] = {{0, 1024}, {100, 1024}, {1024, 1024}, {1025, 1025}, {3527, 3527},
                          {3528, 3528}, {10000, 10000}};
    SegmentWriter seg;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        FrameSpec f;
        f.body = testing::makeBody(cases[i].size, static_cast<std::uint32_t>(i));
        seg.add(f);
    }
    open(seg);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A fresh message each time, since a stream grown by an earlier case would hide the
        // capacity this one asks for.
        Message m;
        ASSERT_EQ(peek(static_cast<std::uint32_t>(i), true, m), TAV_OK) << cases[i].size;
        const auto expected = testing::makeBody(cases[i].size, static_cast<std::uint32_t>(i));
        EXPECT_EQ(bodyBytes(m), std::string(expected.begin(), expected.end())) << cases[i].size;
        EXPECT_EQ(m.body.streamBuf().getPos(), 0);
        EXPECT_EQ(m.body.streamBuf().validLength(), static_cast<std::int32_t>(cases[i].size));
        EXPECT_EQ(m.body.streamBuf().capacity(), cases[i].capacity) << cases[i].size;
    }
}

TEST_F(PeekCursorTest, TwoPeeksAtOneCursorAgreeAndMoveNothing) {
    SegmentWriter seg;
    for (int i = 0; i < 3; ++i) {
        FrameSpec f;
        f.body = testing::makeBody(50, static_cast<std::uint32_t>(i));
        seg.add(f);
    }
    open(seg);
    const std::int32_t id = cursorAt(1);
    // Both snapshots come after the cursor is made, so its own handle is not counted among what
    // the peeks spend.
    const auto registry = storage_->index().registeredIds();
    const std::int32_t nextId = storage_->index().nextHandleId();
    Message a, b;
    ASSERT_EQ(peekResult(storage_->peekCursor(true, id, a)), TAV_OK);
    ASSERT_EQ(peekResult(storage_->peekCursor(true, id, b)), TAV_OK);
    EXPECT_EQ(headerBytes(a), headerBytes(b));
    EXPECT_EQ(bodyBytes(a), bodyBytes(b));
    EXPECT_EQ(storage_->index().registeredIds(), registry);
    EXPECT_EQ(storage_->index().nextHandleId(), nextId + 2);  // one transient handle per peek
    EXPECT_EQ(QStorageTestAccess::positionOf(*storage_, id), 1);
}

TEST_F(PeekCursorTest, CursorCodesOpenNoFile) {
    SegmentWriter seg;
    seg.add(FrameSpec{});
    open(seg);
    // A removed entry after the live one, reachable by advancing.
    IndexEntry removed;
    // Sorts the entry behind the live one. It exists in the index alone, with no frame in the
    // file.
    removed.priority = -1;
    removed.segment = 3;
    removed.removed = 1;
    QStorageTestAccess::index(*storage_).insert(removed).release();

    // Installed after open(), so the opens made by the scan are not counted.
    FileSpy spy;
    Message m;
    EXPECT_EQ(peekResult(storage_->peekCursor(true, 77, m)), QERR_NO_CURSOR);
    // Advancing counts removed entries too: 1 step stands on the removed entry and 2 steps reach
    // the end.
    std::int32_t atRemoved = cursorAt(1);
    EXPECT_EQ(peekResult(storage_->peekCursor(true, atRemoved, m)), QERR_BAD_POSITION);
    std::int32_t atEnd = cursorAt(2);
    EXPECT_EQ(peekResult(storage_->peekCursor(true, atEnd, m)), QERR_END_OF_QUEUE);
    EXPECT_EQ(spy.opens, 0);
    // The same message went through all three refusals, so this covers each of them.
    EXPECT_EQ(headerBytes(m), headerBytes(Message{}));
    EXPECT_EQ(m.body.streamBuf().validLength(), 0);
}

// Damage done to the file after the scan; each case answers QERR_IO and leaves the
// caller's message as it was.
TEST_F(PeekCursorTest, DamageAfterOpenAnswersIo) {
    enum class Damage { Delete, Directory, TruncateToFrame, TruncateInFrameHeader, TruncateInHeader,
                        Length559, Length0, FailedRead };
    const struct {
        const char* name;
        Damage damage;
    } cases[] = {
        {"file deleted", Damage::Delete},
        {"file replaced by a directory", Damage::Directory},
        {"file ends where the frame starts", Damage::TruncateToFrame},
        {"file ends inside the frame header", Damage::TruncateInFrameHeader},
        {"file ends inside the message header", Damage::TruncateInHeader},
        {"length 559", Damage::Length559},
        {"length 0", Damage::Length0},
        {"read error", Damage::FailedRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentWriter seg;
        // An intact frame in front puts the damaged one at an offset above 0, and cutting the file
        // at that offset still leaves a whole frame.
        seg.add(FrameSpec{});
        FrameSpec second;
        second.label = "second";
        second.body = testing::makeBody(20, 2);
        const std::size_t at = seg.add(second);
        open(seg);
        // Held by pointer so that the hook is set for the read-error case alone, and only once the
        // scan is done.
        std::unique_ptr<FileSpy> spy;
        switch (c.damage) {
            case Damage::Delete: fs::remove(path_); break;
            case Damage::Directory:
                fs::remove(path_);
                fs::create_directory(path_);
                break;
            case Damage::TruncateToFrame: truncateFile(at); break;
            // Leaves 5 of the 9 bytes of the frame header.
            case Damage::TruncateInFrameHeader: truncateFile(at + 5); break;
            case Damage::TruncateInHeader: truncateFile(at + 9 + 100); break;
            // 559 is one short of the message header's 560 bytes. The file is rewritten after the
            // scan, so the peek has to check the length itself.
            case Damage::Length559: seg.setU32(SegmentWriter::lengthAt(at), 559); rewriteFile(seg); break;
            case Damage::Length0: seg.setU32(SegmentWriter::lengthAt(at), 0); rewriteFile(seg); break;
            case Damage::FailedRead:
                spy = std::make_unique<FileSpy>();
                // With 0, the very first read of the peek fails.
                spy->readsBeforeFailure = 0;
                break;
        }
        for (bool withBody : {false, true}) {
            Message m;
            EXPECT_EQ(peek(1, withBody, m), kIo);
            EXPECT_EQ(headerBytes(m), headerBytes(Message{}));  // bodyLength still -1
            EXPECT_EQ(m.body.streamBuf().validLength(), 0);
        }
        storage_.reset();
        // Clears the path for the next case, whether a file, a directory or nothing is there by
        // now.
        fs::remove_all(path_);
    }
}

TEST_F(PeekCursorTest, LengthWithTheTopBitSetPasses) {
    SegmentWriter seg;
    FrameSpec f;
    // Read as unsigned this is 2147483648, well above the 560 needed. A signed comparison would
    // see a negative number and refuse the frame.
    f.length = static_cast<std::int32_t>(0x80000000u);
    seg.add(f);
    open(seg);
    Message m;
    EXPECT_EQ(peek(0, true, m), TAV_OK);
    EXPECT_EQ(headerBytes(m), expectedHeader(f));
}

TEST_F(PeekCursorTest, MagicAndRemovedOfTheFrameAreNotExamined) {
    SegmentWriter seg;
    FrameSpec f;
    f.label = "still here";
    const std::size_t at = seg.add(f);
    open(seg);
    // Changed after the scan, which has already put the frame in the index; the peek goes by that
    // entry and still answers with the header.
    seg.setU32(SegmentWriter::magicAt(at), 0xDEADBEEF);
    seg.setByte(SegmentWriter::removedAt(at), 1);
    rewriteFile(seg);
    Message m;
    EXPECT_EQ(peek(0, false, m), TAV_OK);
    EXPECT_EQ(headerBytes(m), expectedHeader(f));
}

TEST_F(PeekCursorTest, BodyCutShortAnswersIoAfterTheHeader) {
    struct Case {
        std::size_t body;     // body bytes written
        std::size_t keep;     // body bytes left after truncation
    };
    // Within the first read, and beyond it (where the size of the file is consulted).
    const Case cases[] = {{100, 99}, {100, 0}, {6000, 5999}, {6000, 4000}, {6000, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SegmentWriter seg;
        FrameSpec f;
        f.body = testing::makeBody(c.body, 5);
        const std::size_t at = seg.add(f);
        open(seg);
        // For 5999 of 6000 the file ends at 569 + 5999 = 6568 bytes into the frame, one short.
        // Keeping 0 ends it exactly behind the message header.
        truncateFile(SegmentWriter::bodyAt(at) + c.keep);
        Message m;
        EXPECT_EQ(peek(0, true, m), kIo);
        // So an error code does not mean an untouched message: a caller may find a filled header
        // beside QERR_IO.
        EXPECT_EQ(headerBytes(m), expectedHeader(f));  // the header was already taken
        storage_.reset();
    }
}

TEST_F(PeekCursorTest, SecondBodyReadFailingAnswersIo) {
    SegmentWriter seg;
    FrameSpec f;
    // Above the 3527 body bytes that the first read can bring along, so a second read is needed.
    f.body = testing::makeBody(6000, 5);
    seg.add(f);
    open(seg);
    const std::int32_t id = cursorAt(0);
    FileSpy spy;
    spy.readsBeforeFailure = 1;  // the header read succeeds, the rest of the body fails
    Message m;
    EXPECT_EQ(peekResult(storage_->peekCursor(true, id, m)), kIo);
    // Exactly two reads: the failed one is not tried again.
    EXPECT_EQ(spy.reads, 2);
    EXPECT_EQ(headerBytes(m), expectedHeader(f));
}

TEST_F(PeekCursorTest, BodyLengthTheFileCannotHoldAllocatesNothing) {
    const struct {
        std::int32_t bodyLength;
        std::size_t trailingBody;  // a following frame's body, so that the first read is full
    } cases[] = {{2000, 0}, {0x7FFFFFFF, 0}, {20000, 5000}, {0x7FFFFFFF, 5000}};
    // With nothing behind the frame, the file ends after 10 body bytes. With a follower, 10 + 569
    // + 5000 = 5579 bytes can be had, still short of 20000. 0x7FFFFFFF is the largest 32-bit
    // value, and adding an offset to it in 32 bits would overflow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bodyLength);
        SegmentWriter seg;
        FrameSpec f;
        f.body = testing::makeBody(10, 1);
        f.bodyLength = c.bodyLength;
        seg.add(f);
        if (c.trailingBody > 0) {
            FrameSpec next;
            next.body = testing::makeBody(c.trailingBody, 2);
            seg.add(next);
        }
        open(seg);
        Message m;
        EXPECT_EQ(peek(0, true, m), kIo);
        EXPECT_EQ(m.body.streamBuf().capacity(), 1024);  // never grown to the claimed size
        EXPECT_EQ(m.body.streamBuf().validLength(), 0);
        storage_.reset();
    }
}

TEST_F(PeekCursorTest, BodyLengthBeyondTheFrameReadsOnIntoTheNext) {
    SegmentWriter seg;
    FrameSpec first;
    first.body = testing::makeBody(10, 1);
    // 10 bytes of its own, the 569 ahead of the second body, and the first 21 of that body's 40
    // make up the 600.
    first.bodyLength = 600;
    const std::size_t at = seg.add(first);
    FrameSpec second;
    second.body = testing::makeBody(40, 2);
    seg.add(second);
    open(seg);
    Message m;
    ASSERT_EQ(peek(0, true, m), TAV_OK);
    const auto& bytes = seg.bytes();
    // The expected bytes come straight from the written segment, across the frame boundary.
    const auto from = bytes.begin() + static_cast<long>(SegmentWriter::bodyAt(at));
    EXPECT_EQ(bodyBytes(m), std::string(from, from + 600));
}

TEST_F(PeekCursorTest, BodyLengthMinusOneLeavesTheBodyStream) {
    SegmentWriter seg;
    FrameSpec f;
    f.body = testing::makeBody(10, 1);
    // -1 skips the body in silence, unlike other negative lengths, which also write a line to
    // standard error.
    f.bodyLength = -1;
    seg.add(f);
    open(seg);
    Message m;
    m.body.write("abc", 3);  // whatever the caller left stays
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(peek(0, true, m), TAV_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m.header.bodyLength(), -1);
    EXPECT_EQ(bodyBytes(m), "abc");
}

TEST_F(PeekCursorTest, NegativeBodyLengthWritesTheLineAndReadsNothing) {
    // The value next below -1, and the lowest there is.
    for (std::int32_t bodyLength : {-2, static_cast<std::int32_t>(0x80000000u)}) {
        SegmentWriter seg;
        FrameSpec f;
        f.body = testing::makeBody(10, 1);
        f.bodyLength = bodyLength;
        seg.add(f);
        open(seg);
        Message m;
        ::testing::internal::CaptureStderr();
        // Still a success: the line on standard error is the only sign of it, and the header hands
        // the caller the negative length as it stands.
        EXPECT_EQ(peek(0, true, m), TAV_OK);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QStorage::peekCursor: Weird error here\n");
        EXPECT_EQ(m.header.bodyLength(), bodyLength);
        EXPECT_EQ(m.body.streamBuf().validLength(), 0);
        EXPECT_EQ(m.body.streamBuf().capacity(), 1024);
        storage_.reset();
    }
}

TEST_F(PeekCursorTest, WithoutBodyANegativeLengthSaysNothing) {
    SegmentWriter seg;
    FrameSpec f;
    // The same length that writes a line when the body is asked for; without the body it is not
    // looked at.
    f.bodyLength = -2;
    seg.add(f);
    open(seg);
    Message m;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(peek(0, false, m), TAV_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(PeekCursorTest, LengthFiveSixtyAndEmptyBody) {
    SegmentWriter seg;
    // The default frame has the shortest length accepted, 560, which is a message header and no
    // body.
    seg.add(FrameSpec{});
    open(seg);
    Message m;
    ASSERT_EQ(peek(0, true, m), TAV_OK);
    EXPECT_EQ(m.header.bodyLength(), 0);
    EXPECT_EQ(m.body.streamBuf().validLength(), 0);
    EXPECT_EQ(m.body.streamBuf().getPos(), 0);
}

// A Message whose body stream never got its first block (the allocation was refused)
// still takes an empty body, which needs no room; a body of one byte or more grows it.
TEST_F(PeekCursorTest, BodyStreamWithoutABlock) {
    SegmentWriter seg;
    seg.add(FrameSpec{});
    // Priority -1 sorts this one behind the default frame, so n 0 is the empty body and n 1 the
    // body of 5 bytes.
    seg.add(testing::seededFrame(1, -1, 5));
    open(seg);
    for (const std::uint32_t n : {0u, 1u}) {
        SCOPED_TRACE(n);
        Message m;
        ASSERT_TRUE(m.body.streamBuf().grow(0));  // the state a refused first block leaves
        ASSERT_EQ(m.body.streamBuf().data(), nullptr);
        ASSERT_EQ(peek(n, true, m), 0);
        EXPECT_EQ(m.body.streamBuf().validLength(), m.header.bodyLength());
        // 0 for the empty body, which leaves the stream without a block, and 5 for the other,
        // grown from nothing to the exact size.
        EXPECT_EQ(m.body.streamBuf().capacity(), m.header.bodyLength());
    }
}

TEST_F(PeekCursorTest, OpensForWritingWithoutChangingTheFile) {
    SegmentWriter seg;
    FrameSpec f;
    f.body = testing::makeBody(300, 3);
    seg.add(f);
    open(seg);
    // Taken after the file was written and scanned, so only the peek can move it.
    const auto before = fs::last_write_time(path_);
    Message m;
    ASSERT_EQ(peek(0, true, m), TAV_OK);
    EXPECT_EQ(fs::file_size(path_), seg.size());
    EXPECT_EQ(fs::last_write_time(path_), before);
    // The bytes are compared too, as a file time can be too coarse to show a quick rewrite.
    std::ifstream in(path_, std::ios::binary);
    std::string now(seg.size(), '\0');
    in.read(now.data(), static_cast<std::streamsize>(now.size()));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(seg.size()));
    EXPECT_EQ(now, std::string(seg.bytes().begin(), seg.bytes().end()));
}

TEST_F(PeekCursorTest, ReadOnlyFileDoesNotOpen) {
    if (!testing::readOnlyFilesRefuseWriting()) GTEST_SKIP() << "root opens read-only files for writing";
    SegmentWriter seg;
    seg.add(FrameSpec{});
    open(seg);
    // Changed only after the scan. The peek asks for write access although it only reads, so the
    // open is refused.
    fs::permissions(path_, fs::perms::owner_read, fs::perm_options::replace);
    Message m;
    EXPECT_EQ(peek(0, false, m), kIo);
}

TEST_F(PeekCursorTest, BodyThatCannotBeAllocatedAnswersIo) {
#ifdef TAVORNE_SANITIZED
    GTEST_SKIP() << "an address-space limit does not work under a sanitizer";
#else
    // A sparse file that really holds a 1.5 GiB body, peeked under an address-space
    // limit far below that: the body buffer cannot be had.
    constexpr std::int32_t kHuge = 1536 * 1024 * 1024;
    SegmentWriter seg;
    FrameSpec f;
    // 1536 MiB is 1610612736, which still fits in a signed 32-bit length.
    f.bodyLength = kHuge;
    const std::size_t at = seg.add(f);
    open(seg);
    // Lengthens the file to the full claimed size. Otherwise the peek would answer from the file's
    // size and not get as far as asking for the buffer.
    truncateFile(SegmentWriter::bodyAt(at) + static_cast<std::uintmax_t>(kHuge));
    // Made before the limit applies, so that the child process has only the message and the peek
    // left to do.
    const std::int32_t id = cursorAt(0);
    if (!testing::canLimitAddressSpace()) {
        GTEST_SKIP() << "this platform cannot limit a running process's address space";
    }
    // The limit is set in a child process and so does not touch the other tests. Exit code 2 means
    // that it could not be set, 1 a wrong answer or a changed capacity, 0 success.
    EXPECT_EXIT(
        {
            if (!testing::limitAddressSpace(1024ull * 1024 * 1024)) std::_Exit(2);  // 1 GiB of address space
            Message m;
            const std::int32_t r = peekResult(storage_->peekCursor(true, id, m));
            std::_Exit(r == kIo && m.body.streamBuf().capacity() == 1024 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace tavorne
