// The whole peek of one call on a real storage: order of the queue, result codes,
// the caller's buffers untouched on every failure, the body copy, cursors cleaned up,
// handle ids across their wrap, and many threads at once.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PeekBuffers.h"
#include "QStorageTestAccess.h"
#include "Sanitizers.h"
#include "SegmentWriter.h"
#include "TestPlatform.h"
#include "api/PeekMessage.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"

namespace tavorne {
namespace {

namespace fs = std::filesystem;
using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;

using testing::kFill;
using Buffers = testing::PeekBuffers<8192>;

// Runs peekMessage against segment files written to a directory of the test's own. A test adds
// frames to a SegmentWriter, writes it to dir_, calls open() to build storage_ from what is there,
// and then peeks with fresh buffers whose fill pattern shows any stray write. Segments have to be
// written before open(). Most tests end by checking that the calls left no cursor or handle
// behind.
class PeekMessageTest : public ::testing::Test {
protected:
    void open() { storage_ = openStorage(dir_.str().c_str(), standardOutputReporter()); }
    std::int32_t peek(std::int32_t n, std::int32_t withBody, Buffers& b) {
        return peekMessage(*storage_, n, withBody, &b.result, b.body.data());
    }
    void expectNoCursors() {
        // An empty cursor list is not enough: the next id must be back at 0 too, or ids would
        // creep up from call to call.
        EXPECT_TRUE(storage_->cursors().cursors().empty());
        EXPECT_EQ(QStorageTestAccess::nextCursorId(*storage_), 0);
    }

    // Declared before storage_, so the storage is destroyed first and the directory object
    // outlives it.
    QueueDir dir_;
    std::unique_ptr<QStorage> storage_;
};

// Messages labelled by priority and arrival: two segments, mixed priorities.
void writeMixedQueue(const QueueDir& dir) {
    // The expected order is by falling priority, then segment, then place in the segment:
    // p5-first, p5-second, p1-first, p1-second, pm1.
    SegmentWriter a, b;
    auto frame = [](std::int8_t priority, const char* label, std::size_t body) {
        FrameSpec f;
        f.priority = priority;
        f.label = label;
        // The seed comes from the label's first two characters, so a label must not be empty.
        // "p5-first" and "p5-second" share the seed 112 * 31 + 53 = 3525 and differ in body
        // length, 20 against 30.
        f.body = testing::makeBody(body, static_cast<std::uint32_t>(label[0]) * 31u + static_cast<std::uint32_t>(label[1]));
        return f;
    };
    a.add(frame(1, "p1-first", 10));
    a.add(frame(5, "p5-first", 20));
    a.add(frame(-1, "pm1", 0));
    b.add(frame(5, "p5-second", 30));
    b.add(frame(1, "p1-second", 40));
    // The numbers 2 and 10 tell numeric order from text order: sorted as text, 10 would come first
    // and p5-second would overtake p5-first.
    dir.write(2, a);
    dir.write(10, b);
}

TEST_F(PeekMessageTest, EmptyQueueAnswersEndOfQueueAndLeavesNoCursor) {
    open();
    for (std::int32_t n : {0, 1, -1}) {
        // Repeated so that anything a failed call left behind would show in the next one.
        for (int i = 0; i < 3; ++i) {
            Buffers b;
            EXPECT_EQ(peek(n, 1, b), QERR_END_OF_QUEUE);
            EXPECT_TRUE(b.untouched());
            expectNoCursors();  // every call got cursor id 0 and deleted it
        }
    }
}

TEST_F(PeekMessageTest, PeeksInIndexOrder) {
    writeMixedQueue(dir_);
    open();
    const char* const order[] = {"p5-first", "p5-second", "p1-first", "p1-second", "pm1"};
    for (std::int32_t n = 0; n < 5; ++n) {
        Buffers b;
        ASSERT_EQ(peek(n, 0, b), TAV_OK) << n;
        EXPECT_EQ(b.label(), order[n]);
    }
    Buffers past;
    EXPECT_EQ(peek(5, 1, past), QERR_END_OF_QUEUE);
    EXPECT_TRUE(past.untouched());
    Buffers negative;
    EXPECT_EQ(peek(-1, 1, negative), QERR_END_OF_QUEUE);
    EXPECT_TRUE(negative.untouched());
    // The smallest value catches arithmetic on `n` that would overflow before the range check.
    EXPECT_EQ(peek(std::numeric_limits<std::int32_t>::min(), 1, negative), QERR_END_OF_QUEUE);
    expectNoCursors();
}

TEST_F(PeekMessageTest, CopiesTheBodyAndNothingAfterIt) {
    SegmentWriter seg;
    FrameSpec f;
    f.label = "with body";
    f.body = testing::makeBody(1000, 7);
    seg.add(f);
    dir_.write(1, seg);
    open();
    Buffers b;
    ASSERT_EQ(peek(0, 1, b), TAV_OK);
    EXPECT_EQ(b.bodyLength(), "1000");
    EXPECT_TRUE(std::equal(f.body.begin(), f.body.end(), b.body.begin()));
    // The other 7192 of the 8192 bytes must still hold the fill pattern.
    for (std::size_t i = 1000; i < b.body.size(); ++i) ASSERT_EQ(b.body[i], kFill) << i;
}

TEST_F(PeekMessageTest, WithBodyCountsOnlyItsLowEightBits) {
    SegmentWriter seg;
    FrameSpec f;
    f.body = testing::makeBody(64, 3);
    seg.add(f);
    dir_.write(1, seg);
    open();
    // All four have a low byte of 0: 256 is 0x100, 512 is 0x200. The result still reports the
    // length, 64, though no byte is copied.
    for (std::int32_t withBody : {0, 256, 512, static_cast<std::int32_t>(0xFFFFFF00u)}) {
        Buffers b;
        ASSERT_EQ(peek(0, withBody, b), TAV_OK) << withBody;
        EXPECT_EQ(b.bodyLength(), "64");
        for (unsigned char c : b.body) ASSERT_EQ(c, kFill) << withBody;
    }
    // Low bytes 0x01, 0x01, 0x80 and 0xFF. The 0x80 makes sure that the whole byte counts and not
    // just its lowest bit.
    for (std::int32_t withBody : {1, 257, 0x80, -1}) {
        Buffers b;
        ASSERT_EQ(peek(0, withBody, b), TAV_OK) << withBody;
        EXPECT_TRUE(std::equal(f.body.begin(), f.body.end(), b.body.begin())) << withBody;
    }
}

TEST_F(PeekMessageTest, OddBodyLengthsCopyNothing) {
    SegmentWriter seg;
    // Both frames carry 16 real bytes under a false length, so a copy that ignored the length
    // would be seen in the buffer. With equal priority they keep their order: n = 0 has -1, n = 1
    // has -2.
    for (std::int32_t bodyLength : {-1, -2}) {
        FrameSpec f;
        f.body = testing::makeBody(16, 1);
        f.bodyLength = bodyLength;
        seg.add(f);
    }
    dir_.write(1, seg);
    open();
    Buffers minusOne;
    ASSERT_EQ(peek(0, 1, minusOne), TAV_OK);
    EXPECT_EQ(minusOne.bodyLength(), "0");
    Buffers minusTwo;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(peek(1, 1, minusTwo), TAV_OK);
    // The text is compared exactly, line end included, so rewording the message in the storage
    // breaks this test.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QStorage::peekCursor: Weird error here\n");
    // -2 read as an unsigned 32-bit number: 4294967296 - 2. Only -1 is reported as 0.
    EXPECT_EQ(minusTwo.bodyLength(), "4294967294");
    for (const Buffers* b : {&minusOne, &minusTwo}) {
        for (unsigned char c : b->body) ASSERT_EQ(c, kFill);
    }
}

TEST_F(PeekMessageTest, NullArguments) {
    SegmentWriter seg;
    FrameSpec withBody;
    withBody.body = testing::makeBody(10, 1);
    seg.add(withBody);
    seg.add(FrameSpec{});  // empty body
    dir_.write(1, seg);
    open();
    // Taken before the refused calls, to show that they leave no handle id registered.
    const auto registry = storage_->index().registeredIds();

    EXPECT_EQ(peekMessage(*storage_, 0, 1, nullptr, nullptr), QERR_NULL_ARGUMENT);
    Buffers b;
    // The first message has 10 bytes to copy, so here the missing body buffer matters, and the
    // valid result must stay unwritten too.
    EXPECT_EQ(peekMessage(*storage_, 0, 1, &b.result, nullptr), QERR_NULL_ARGUMENT);
    EXPECT_TRUE(b.untouched());
    expectNoCursors();
    EXPECT_EQ(storage_->index().registeredIds(), registry);

    // No body asked for, or an empty body: a null body buffer is never touched.
    EXPECT_EQ(peekMessage(*storage_, 0, 0, &b.result, nullptr), TAV_OK);
    EXPECT_EQ(peekMessage(*storage_, 1, 1, &b.result, nullptr), TAV_OK);
    EXPECT_EQ(b.bodyLength(), "0");
    // A null result is refused before anything happens, even past the end.
    EXPECT_EQ(peekMessage(*storage_, 5, 0, nullptr, b.body.data()), QERR_NULL_ARGUMENT);
}

TEST_F(PeekMessageTest, FileGoneAfterOpenAnswersIoAndTouchesNothing) {
    SegmentWriter seg;
    seg.add(FrameSpec{});
    const fs::path path = dir_.write(1, seg);
    open();
    // The index built by open() still lists the message, so the answer is an I/O error and not the
    // end of the queue.
    fs::remove(path);
    Buffers b;
    EXPECT_EQ(peek(0, 1, b), QERR_IO);
    EXPECT_TRUE(b.untouched());
    expectNoCursors();
}

TEST_F(PeekMessageTest, HandleIdsKeepWorkingAcrossTheirWrap) {
    writeMixedQueue(dir_);
    open();
    // The labels are recorded while the ids are still low, as the reference for the rounds after
    // the counter is moved.
    std::vector<std::string> labels;
    for (std::int32_t n = 0; n < 5; ++n) {
        Buffers b;
        ASSERT_EQ(peek(n, 1, b), TAV_OK);
        labels.push_back(b.label());
    }
    const auto registry = storage_->index().registeredIds();
    // Each peek spends three ids; this runs the counter through its limit several times.
    QStorageTestAccess::index(*storage_).setNextHandleIdForTesting(std::numeric_limits<std::int32_t>::max() - 7);
    // From 7 below the limit, two peeks at three ids each bring the counter to 1 below it, so the
    // third peek of the first round already crosses.
    for (int round = 0; round < 4; ++round) {
        for (std::int32_t n = 0; n < 5; ++n) {
            Buffers b;
            ASSERT_EQ(peek(n, 1, b), TAV_OK) << "round " << round << " n " << n;
            EXPECT_EQ(b.label(), labels[static_cast<std::size_t>(n)]);
        }
        Buffers end;
        EXPECT_EQ(peek(5, 1, end), QERR_END_OF_QUEUE);
    }
    // The same ids as before the rounds: what a peek registers it also takes out, on either side
    // of the wrap.
    EXPECT_EQ(storage_->index().registeredIds(), registry);
    // The counter went through its limit and came round.
    EXPECT_LT(storage_->index().nextHandleId(), std::numeric_limits<std::int32_t>::max() - 7);
    expectNoCursors();
}

TEST_F(PeekMessageTest, SixteenThreadsSeeWhatOneThreadSees) {
    SegmentWriter seg;
    for (int i = 0; i < 40; ++i) {
        FrameSpec f;
        // Four priorities of ten messages each, so index order differs from the order of writing.
        f.priority = static_cast<std::int8_t>(i % 4);
        f.firstGuid = testing::makeGuid(static_cast<std::uint8_t>(i));
        // Not "m" + text: GCC 12 warns wrongly of that operator+ in an optimised build
        // (-Wstringop-overflow, a bound past the largest object).
        f.label = std::string("m").append(std::to_string(i));
        f.body = testing::makeBody(static_cast<std::size_t>(i * 50), static_cast<std::uint32_t>(i));
        seg.add(f);
    }
    dir_.write(1, seg);
    open();
    // Takes the whole result and all 8192 body bytes, so a stray write by another thread counts as
    // a difference even outside the message.
    auto snapshot = [&](std::int32_t n, std::string& out) {
        Buffers b;
        const std::int32_t r = peek(n, 1, b);
        out.assign(reinterpret_cast<const char*>(&b.result), sizeof b.result);
        out.append(reinterpret_cast<const char*>(b.body.data()), b.body.size());
        return r;
    };
    std::vector<std::string> expected(41);
    // Position 40 is past the end; its snapshot is that of untouched buffers.
    for (std::int32_t n = 0; n <= 40; ++n) snapshot(n, expected[static_cast<std::size_t>(n)]);

    // One slot per thread, read only after the joins, so the counts need no lock.
    std::vector<int> mismatches(16, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            std::string got;
            for (int i = 0; i < 100; ++i) {
                // Threads start at different places (0, 13, 26, 39, then 52 % 41 = 11), and 100
                // steps take each one through all 41 positions at least twice.
                const std::int32_t n = (t * 13 + i) % 41;
                const std::int32_t r = snapshot(n, got);
                if (r != (n == 40 ? QERR_END_OF_QUEUE : 0) || got != expected[static_cast<std::size_t>(n)]) {
                    ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 16; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    expectNoCursors();
}

TEST_F(PeekMessageTest, BodyThatCannotBeAllocatedAnswersIoAndTouchesNothing) {
#ifdef TAVORNE_SANITIZED
    GTEST_SKIP() << "an address-space limit does not work under a sanitizer";
#else
    // 1.5 GiB: still a positive 32-bit length, but more than the 1 GiB that the process is limited
    // to below.
    constexpr std::int32_t kHuge = 1536 * 1024 * 1024;
    SegmentWriter seg;
    FrameSpec f;
    f.bodyLength = kHuge;
    const std::size_t at = seg.add(f);
    const fs::path path = dir_.write(1, seg);
    // The file is stretched to hold the claimed body, so the length agrees with the file and the
    // peek gets as far as needing the memory.
    fs::resize_file(path, SegmentWriter::bodyAt(at) + static_cast<std::uintmax_t>(kHuge));
    open();
    if (!testing::canLimitAddressSpace()) {
        GTEST_SKIP() << "this platform cannot limit a running process's address space";
    }
    // The limit is set in the child process of the death test, so the other tests keep their
    // address space. Exit code 2 means the limit could not be set, 1 a wrong answer or something
    // left behind, 0 success.
    EXPECT_EXIT(
        {
            if (!testing::limitAddressSpace(1024ull * 1024 * 1024)) std::_Exit(2);  // 1 GiB of address space
            Buffers b;
            const std::int32_t r = peek(0, 1, b);
            const bool clean = storage_->cursors().cursors().empty();
            std::_Exit(r == QERR_IO && b.untouched() && clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace tavorne
