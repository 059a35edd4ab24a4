// Peeking into a PeekedMessage (what TavPeek does) against peeking into a fresh Message:
// the same result codes, header bytes, body bytes, standard-error text, handle ids and
// registry, over bodies of every kind and over damaged files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/PeekVerdict.h"
#include "SegmentWriter.h"
#include "storage/PeekedMessage.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"
#include "support/Message.h"
#include "tavorne/tavorne.h"

namespace tavorne {
namespace {

namespace fs = std::filesystem;
using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;

// What one peek left behind, for comparing the two kinds of message.
struct Outcome {
    std::int32_t code = -1;
    std::string header;
    std::string body;
    std::string stderrText;
    // peek() stores the counter's absolute value here; expectSame() turns it into an advance
    // before it compares two outcomes.
    std::int32_t nextHandleId = 0;
    std::vector<std::int32_t> registry;
};

// The registry compares as a vector, so the order of the ids counts as well as the set of them.
bool operator==(const Outcome& a, const Outcome& b) {
    return a.code == b.code && a.header == b.header && a.body == b.body && a.stderrText == b.stderrText &&
           a.nextHandleId == b.nextHandleId && a.registry == b.registry;
}

// GoogleTest calls this when outcomes differ. It leaves out the header, the body bytes and the
// registry, so two outcomes that print alike differ in one of those.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "code " << o.code << ", body " << o.body.size() << " bytes, stderr \"" << o.stderrText
        << "\", next id " << o.nextHandleId;
}

class PeekCursorPeekedMessageTest : public ::testing::Test {
protected:
    // Writes segment 5 and scans it. The path is kept because some tests damage the file
    // afterwards, while the index still describes the intact one.
    void open(const SegmentWriter& seg) {
        path_ = dir_.write(5, seg);
        storage_ = openStorage(dir_.str().c_str(), standardOutputReporter());
    }

    // Peeks entry `n` into a fresh `M` through a cursor made for it.
    template <class M>
    Outcome peek(std::uint32_t n, bool withBody) {
        std::int32_t id = -1;
        storage_->createCursor(id);
        EXPECT_EQ(storage_->advanceCursor(id, n), TAV_OK);
        M message;
        Outcome o;
        ::testing::internal::CaptureStderr();
        // Only the peek itself runs under the capture, so text from creating, advancing or
        // deleting the cursor cannot reach the comparison.
        o.code = peekResult(storage_->peekCursor(withBody, id, message));
        o.stderrText = ::testing::internal::GetCapturedStderr();
        // The cursor goes before the counter and the registry are read, so both show what remains
        // once the peek is over.
        storage_->deleteCursor(id);
        // The explicit size keeps zero bytes inside the header; building from a C string would
        // stop at the first one.
        o.header.assign(reinterpret_cast<const char*>(message.header.data()), format::kMessageHeaderSize);
        o.body = bodyOf(message);
        o.nextHandleId = storage_->index().nextHandleId();
        o.registry = storage_->index().registeredIds();
        return o;
    }

    // Both kinds, each from the same state of the index: the Message first, then the
    // copy, with the handle counter compared as the advance each one caused.
    void expectSame(std::uint32_t n, bool withBody) {
        const std::int32_t before = storage_->index().nextHandleId();
        Outcome viaMessage = peek<Message>(n, withBody);
        const std::int32_t between = storage_->index().nextHandleId();
        Outcome viaCopy = peek<PeekedMessage>(n, withBody);
        // The second peek starts from a counter the first has moved. If it goes from 4 to 7 and
        // then to 10, both outcomes become 3 and compare equal.
        viaMessage.nextHandleId -= before;
        viaCopy.nextHandleId -= between;
        EXPECT_EQ(viaCopy, viaMessage) << "entry " << n << (withBody ? " with body" : " without body");
    }

    static std::string bodyOf(const Message& m) {
        const MemoryStreamBuf& b = m.body.streamBuf();
        return std::string(b.data() + b.getPos(), static_cast<std::size_t>(b.validLength() - b.getPos()));
    }
    // Needs a length of zero or more, since a negative one would turn into a huge size_t. The
    // header's own bodyLength() can be -1 and would not do here.
    static std::string bodyOf(const PeekedMessage& m) {
        return std::string(m.body(), static_cast<std::size_t>(m.bodyLength()));
    }

    // Declared before storage_, so it is destroyed after it and the directory outlives the storage
    // that uses it.
    QueueDir dir_;
    fs::path path_;
    std::unique_ptr<QStorage> storage_;
};

TEST_F(PeekCursorPeekedMessageTest, EveryKindOfBodyGivesWhatAMessageGets) {
    SegmentWriter seg;
    std::vector<FrameSpec> frames;
    // 1024 and 1025 lie on either side of a Message's first capacity. A body starts 569 bytes into
    // its frame, so 3527 ends at byte 4096 and 3528 goes one past it.
    for (std::size_t size : {0u, 1u, 100u, 1024u, 1025u, 3527u, 3528u, 10000u}) {
        FrameSpec f;
        f.label = "size " + std::to_string(size);
        f.timestamp = static_cast<std::int32_t>(size);
        f.body = testing::makeBody(size, static_cast<std::uint32_t>(size));
        frames.push_back(f);
    }
    // These frames hold 10 real body bytes but claim a negative length. The cast gives the lowest
    // 32-bit value.
    for (std::int32_t odd : {-1, -2, static_cast<std::int32_t>(0x80000000u)}) {
        FrameSpec f;
        f.body = testing::makeBody(10, 3);
        f.bodyLength = odd;
        frames.push_back(f);
    }
    FrameSpec beyond;  // a body length past the frame reads on into the next frame
    beyond.body = testing::makeBody(10, 4);
    // 10 bytes are the frame's own, so the other 190 must come from whatever follows it in the
    // file.
    beyond.bodyLength = 200;
    frames.push_back(beyond);
    // Has to follow the frame above: even with no body it takes 569 bytes, enough for the 190 that
    // are read out of it.
    frames.push_back(FrameSpec{});
    for (const FrameSpec& f : frames) seg.add(f);
    open(seg);

    for (std::uint32_t n = 0; n < frames.size(); ++n) {
        for (bool withBody : {false, true}) expectSame(n, withBody);
    }
}

TEST_F(PeekCursorPeekedMessageTest, ACopyHoldsTheBodyBytesAndLengthOfTheFrame) {
    SegmentWriter seg;
    FrameSpec f;
    f.body = testing::makeBody(5000, 9);  // beyond the inline room
    seg.add(f);
    open(seg);
    std::int32_t id = -1;
    storage_->createCursor(id);
    PeekedMessage copy;
    ASSERT_EQ(peekResult(storage_->peekCursor(true, id, copy)), TAV_OK);
    storage_->deleteCursor(id);
    // Stops the test on a wrong length, because the memcmp below would otherwise read past the end
    // of a shorter copy.
    ASSERT_EQ(copy.bodyLength(), 5000);
    EXPECT_EQ(std::memcmp(copy.body(), f.body.data(), f.body.size()), 0);
    EXPECT_EQ(copy.header.bodyLength(), 5000);
}

TEST_F(PeekCursorPeekedMessageTest, DamagedFilesAnswerAsForAMessageAndLeaveTheCopyFresh) {
    enum class Damage { Delete, Directory, TruncateInHeader, TruncateInBody, Length559 };
    for (const Damage damage : {Damage::Delete, Damage::Directory, Damage::TruncateInHeader,
                                Damage::TruncateInBody, Damage::Length559}) {
        SCOPED_TRACE(static_cast<int>(damage));
        SegmentWriter seg;
        FrameSpec f;
        f.body = testing::makeBody(3000, 1);
        const std::size_t at = seg.add(f);
        // The scan sees an intact file, so each kind of damage is first met by the peek.
        open(seg);
        switch (damage) {
            case Damage::Delete: fs::remove(path_); break;
            case Damage::Directory:
                fs::remove(path_);
                fs::create_directory(path_);
                break;
            case Damage::TruncateInHeader: fs::resize_file(path_, at + 9 + 100); break;
            // The 9-byte frame header and the 560-byte message header stay whole, and 1000 of the
            // 3000 body bytes are left.
            case Damage::TruncateInBody: fs::resize_file(path_, at + 569 + 1000); break;
            case Damage::Length559:
                // One less than the 560 bytes of a message header. This changes the writer's copy
                // only; writeTo() puts it on disk.
                seg.setU32(SegmentWriter::lengthAt(at), 559);
                seg.writeTo(path_);
                break;
        }
        for (bool withBody : {false, true}) expectSame(0, withBody);

        PeekedMessage copy;
        std::int32_t id = -1;
        storage_->createCursor(id);
        const std::int32_t code = peekResult(storage_->peekCursor(true, id, copy));
        storage_->deleteCursor(id);
        EXPECT_EQ(code, QERR_IO);
        // With the body cut short the header has already been copied when the failure shows, so
        // only the other cases leave it fresh.
        if (damage != Damage::TruncateInBody) {
            EXPECT_EQ(copy.header.bodyLength(), -1);  // header untouched
        }
        // The next round writes the same path again. remove_all copes with a file, a directory, or
        // nothing there at all.
        storage_.reset();
        fs::remove_all(path_);
    }
}

TEST_F(PeekCursorPeekedMessageTest, CursorCodesAreTheSame) {
    SegmentWriter seg;
    seg.add(FrameSpec{});
    open(seg);
    // A cursor at the end of the index, and an id not in the table.
    std::int32_t id = -1;
    storage_->createCursor(id);
    // With one entry, a step of 1 lands on the end position. That is still a valid advance; only
    // the peek refuses it.
    ASSERT_EQ(storage_->advanceCursor(id, 1), TAV_OK);
    PeekedMessage copy;
    Message message;
    EXPECT_EQ(peekResult(storage_->peekCursor(false, id, copy)), peekResult(storage_->peekCursor(false, id, message)));
    EXPECT_EQ(peekResult(storage_->peekCursor(false, id, copy)), QERR_END_OF_QUEUE);
    storage_->deleteCursor(id);
    EXPECT_EQ(peekResult(storage_->peekCursor(false, id, copy)), QERR_NO_CURSOR);
    EXPECT_EQ(copy.header.bodyLength(), -1);
}

TEST_F(PeekCursorPeekedMessageTest, ScannedSegmentsKeepTheirPath) {
    SegmentWriter seg;
    seg.add(FrameSpec{});
    open(seg);
    const std::string* kept = storage_->scannedSegmentPath(5);
    // Must hold before the pointer is dereferenced below.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, storage_->segmentPath(5));
    EXPECT_EQ(storage_->scannedSegmentPath(4), nullptr);
    EXPECT_EQ(storage_->scannedSegmentPath(6), nullptr);
}

}  // namespace
}  // namespace tavorne
