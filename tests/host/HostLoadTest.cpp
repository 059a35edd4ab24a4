// The library as a host uses it: loaded by path with dlopen, the three functions
// resolved by name with dlsym, and the main scenarios run through them, one thread and
// sixteen at once.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PeekBuffers.h"
#include "SegmentWriter.h"
#include "TestPlatform.h"
#include "tavorne/tavorne.h"

namespace {

namespace fs = std::filesystem;
using tavorne::testing::FrameSpec;
using tavorne::testing::Guid;
using tavorne::testing::kFill;
using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;

using OpenFn = std::int32_t (*)(const char*);
using PeekFn = std::int32_t (*)(std::int32_t, std::int32_t, PeekResult*, void*);
using CloseFn = std::int32_t (*)();

// The loaded library and its three entry points, filled once by SetUpTestSuite and only read by
// the tests after that, which is why many threads can call through it without a lock.
struct Library {
    void* handle = nullptr;
    OpenFn open = nullptr;
    PeekFn peek = nullptr;
    CloseFn close = nullptr;
};

// A function-local static is built on first use, so every caller shares one instance.
Library& library() {
    static Library lib;
    return lib;
}

// Resolves one export by name, as a host does.
template <typename Fn>
Fn resolve(void* handle, const char* name) {
    // dlsym-style lookups return an object pointer, and the bytes are copied into the function
    // pointer instead of cast. The assertion on the sizes keeps that copy from reading or writing
    // past either one.
    void* symbol = tavorne::testing::findSymbol(handle, name);
    Fn fn = nullptr;
    static_assert(sizeof fn == sizeof symbol);
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

// The open queue is state of the library, not of a test object, so it would outlive a test.
// TearDown closes it after each one, and a test may therefore leave its queue open at the end.
class HostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Library& lib = library();
        // The suite set-up can run again in the same process, as with --gtest_repeat; the library
        // already loaded is then kept.
        if (lib.handle != nullptr) return;
        std::string error;
        lib.handle = tavorne::testing::loadLibrary(TAVORNE_LIBRARY_PATH, error);
        ASSERT_NE(lib.handle, nullptr) << error;
        lib.open = resolve<OpenFn>(lib.handle, "TavOpen");
        lib.peek = resolve<PeekFn>(lib.handle, "TavPeek");
        lib.close = resolve<CloseFn>(lib.handle, "TavClose");
        ASSERT_NE(lib.open, nullptr);
        ASSERT_NE(lib.peek, nullptr);
        ASSERT_NE(lib.close, nullptr);
    }
    void SetUp() override {
        ASSERT_NE(library().handle, nullptr);
        // Record times are local time, so the texts expected below, such as 19700101000000 for
        // timestamp 0, hold only in UTC.
        tavorne::testing::setTimeZone("UTC");
    }
    void TearDown() override { EXPECT_EQ(library().close(), 0); }

    static std::int32_t open(const std::string& dir) { return library().open(dir.c_str()); }
    static std::int32_t openNull() { return library().open(nullptr); }
    static std::int32_t close() { return library().close(); }
    static std::int32_t peek(std::int32_t n, std::int32_t withBody, PeekResult* r, void* body) {
        return library().peek(n, withBody, r, body);
    }
};

using Buffers = tavorne::testing::PeekBuffers<4096>;

// One segment of messages labelled name0, name1, ... with equal priority.
void writeLabelled(const QueueDir& dir, const std::string& name, int count) {
    // With equal priorities the messages come back in the order written, so peek n is expected to
    // find the label name + n.
    SegmentWriter seg;
    for (int i = 0; i < count; ++i) {
        FrameSpec f;
        f.label = name + std::to_string(i);
        seg.add(f);
    }
    dir.write(1, seg);
}

TEST_F(HostTest, CloseWithNothingOpenAnswersZero) {
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(close(), 0);
}

TEST_F(HostTest, PeekWithNothingOpenAnswersNotOpenAndTouchesNothing) {
    Buffers b;
    EXPECT_EQ(peek(0, 1, &b.result, b.body.data()), QERR_NOT_OPEN);
    // Null pointers still give QERR_NOT_OPEN: with no queue open, that answer comes before the
    // argument checks.
    EXPECT_EQ(peek(0, 1, nullptr, nullptr), QERR_NOT_OPEN);
    QueueDir dir;
    writeLabelled(dir, "a", 1);
    ASSERT_EQ(open(dir.str()), 0);
    ASSERT_EQ(close(), 0);
    // After an open and a close the answer is the same as before the first open, even though the
    // directory holds a message.
    EXPECT_EQ(peek(0, 1, &b.result, b.body.data()), QERR_NOT_OPEN);
    EXPECT_TRUE(b.untouched());
}

TEST_F(HostTest, EmptyMissingAndNullDirectoriesGiveAnEmptyQueue) {
    QueueDir empty;
    // A child of a directory just created empty, so the path cannot exist.
    const std::string missing = (empty.path() / "does-not-exist").string();
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        if (which == 0) {
            ASSERT_EQ(open(empty.str()), 0);
        } else if (which == 1) {
            ASSERT_EQ(open(missing), 0);
        } else {
            ASSERT_EQ(openNull(), 0);
        }
        Buffers b;
        // The open counts even with nothing to read: the answer is end of queue, not
        // QERR_NOT_OPEN.
        EXPECT_EQ(peek(0, 1, &b.result, b.body.data()), QERR_END_OF_QUEUE);
        EXPECT_TRUE(b.untouched());
        EXPECT_EQ(close(), 0);
    }
}

TEST_F(HostTest, ReopeningShowsTheSecondDirectoryOnly) {
    QueueDir a, b;
    writeLabelled(a, "a", 2);
    writeLabelled(b, "b", 3);
    // The first round closes a before opening b, the second opens b over it. Both must end in the
    // same state.
    for (bool closeBetween : {true, false}) {
        SCOPED_TRACE(closeBetween);
        ASSERT_EQ(open(a.str()), 0);
        Buffers first;
        ASSERT_EQ(peek(1, 0, &first.result, nullptr), TAV_OK);
        EXPECT_EQ(first.label(), "a1");
        if (closeBetween) {
            ASSERT_EQ(close(), 0);
        }
        ASSERT_EQ(open(b.str()), 0);  // without a close, the open queue is closed first
        for (int n = 0; n < 3; ++n) {
            Buffers r;
            ASSERT_EQ(peek(n, 0, &r.result, nullptr), TAV_OK);
            EXPECT_EQ(r.label(), "b" + std::to_string(n));
        }
        Buffers end;
        // b holds three messages, so index 3 is the first past the end. Had a's two stayed in the
        // queue, there would be five and this peek would succeed.
        EXPECT_EQ(peek(3, 0, &end.result, nullptr), QERR_END_OF_QUEUE);
        ASSERT_EQ(close(), 0);
    }
}

TEST_F(HostTest, TrailingSeparatorIsUsedAsGiven) {
    QueueDir dir;
    writeLabelled(dir, "t", 1);
    ASSERT_EQ(open(dir.str() + "/"), 0);
    Buffers b;
    ASSERT_EQ(peek(0, 0, &b.result, nullptr), TAV_OK);
    EXPECT_EQ(b.label(), "t0");
}

TEST_F(HostTest, PeekFillsEveryFieldAndTheBody) {
    const Guid example = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0xa6, 0xb7,
                          0xc8, 0xd9, 0xea, 0xfb, 0x0c, 0x1d, 0x2e, 0x3f};
    QueueDir dir;
    SegmentWriter seg;
    FrameSpec f;
    f.firstGuid = example;
    f.secondGuid = tavorne::testing::makeGuid(0x40);
    f.timestamp = 0;
    f.label = "host label";
    f.body = tavorne::testing::makeBody(1024, 9);
    seg.add(f);
    // The only segment is number 7, so a queue need not start at segment 1.
    dir.write(7, seg);
    ASSERT_EQ(open(dir.str()), 0);

    Buffers b;
    ASSERT_EQ(peek(0, 1, &b.result, b.body.data()), TAV_OK);
    // Starting from the fill byte makes the comparison cover the gaps too: bytes the library does
    // not write must still hold kFill.
    std::vector<unsigned char> expected(sizeof(PeekResult), kFill);
    auto put = [&](std::size_t at, const std::string& text) { std::memcpy(&expected[at], text.data(), text.size()); };
    // The first four groups print their bytes in reverse, a0 b1 c2 d3 becoming d3c2b1a0 and c8 d9
    // becoming d9c8; the last six bytes keep their order. The text is 36 characters with no
    // terminator, so bytes 36 and 37 stay filled.
    put(0, "d3c2b1a0-f5e4-b7a6-d9c8-eafb0c1d2e3f");
    // The label and the length are written with a terminator, so it is part of the expected bytes;
    // the rest of each field stays filled.
    put(38, std::string("host label\0", 11));
    put(294, "19700101000000");
    put(573, "43424140-4544-4746-4948-4a4b4c4d4e4f");
    put(610, std::string("1024\0", 5));
    EXPECT_EQ(std::memcmp(&b.result, expected.data(), expected.size()), 0);
    EXPECT_TRUE(std::equal(f.body.begin(), f.body.end(), b.body.begin()));
    for (std::size_t i = f.body.size(); i < b.body.size(); ++i) ASSERT_EQ(b.body[i], kFill) << i;

    Buffers noBody;
    // 256 is not zero, but its low byte is, and it must count as a peek without the body. The
    // length is still reported while the buffer stays as it was.
    ASSERT_EQ(peek(0, 256, &noBody.result, noBody.body.data()), TAV_OK);
    EXPECT_EQ(std::string(noBody.result.bodyLengthText), "1024");
    for (unsigned char c : noBody.body) ASSERT_EQ(c, kFill);
}

TEST_F(HostTest, FailuresTouchNothing) {
    QueueDir dir;
    SegmentWriter seg;
    FrameSpec f;
    f.body = tavorne::testing::makeBody(10, 1);
    seg.add(f);
    const fs::path path = dir.write(1, seg);
    ASSERT_EQ(open(dir.str()), 0);

    // One pair of buffers goes through all five failing peeks, so the single check at the end
    // covers each of them.
    Buffers b;
    EXPECT_EQ(peek(0, 1, nullptr, b.body.data()), QERR_NULL_ARGUMENT);
    // A null body is an error only because the body is asked for; other tests pass null with
    // withBody 0 and succeed.
    EXPECT_EQ(peek(0, 1, &b.result, nullptr), QERR_NULL_ARGUMENT);
    EXPECT_EQ(peek(1, 1, &b.result, b.body.data()), QERR_END_OF_QUEUE);
    EXPECT_EQ(peek(-1, 1, &b.result, b.body.data()), QERR_END_OF_QUEUE);
    fs::remove(path);
    fs::create_directory(path);  // the segment replaced by a directory
    // The message was found at open, so its index is still valid; it is reading the segment again
    // that fails, hence QERR_IO and not end of queue.
    EXPECT_EQ(peek(0, 1, &b.result, b.body.data()), QERR_IO);
    EXPECT_TRUE(b.untouched());
}

TEST_F(HostTest, SixteenThreadsPeekingAtOnceSeeWhatOneThreadSees) {
    QueueDir dir;
    for (int s = 0; s < 3; ++s) {
        SegmentWriter seg;
        for (int i = 0; i < 30; ++i) {
            FrameSpec f;
            const int k = s * 30 + i;
            // Cycling through five priorities spreads each one over all three segments, so the
            // queue's order differs from the order written.
            f.priority = static_cast<std::int8_t>(k % 5);
            f.firstGuid = tavorne::testing::makeGuid(static_cast<std::uint8_t>(k));
            f.secondGuid = tavorne::testing::makeGuid(static_cast<std::uint8_t>(k + 100));
            f.timestamp = 1700000000 + k;
            f.label = "message " + std::to_string(k);
            // The largest body is 89 * 37 = 3293 bytes, which fits the 4096-byte buffer.
            f.body = tavorne::testing::makeBody(static_cast<std::size_t>(k * 37), static_cast<std::uint32_t>(k));
            seg.add(f);
        }
        dir.write(s + 1, seg);
    }
    ASSERT_EQ(open(dir.str()), 0);

    constexpr std::int32_t kCount = 91;  // 90 messages and one past the end
    // Answers taken by one thread before the others start are the reference for every later
    // comparison.
    std::vector<std::string> expected(kCount);
    std::vector<std::int32_t> codes(kCount);
    for (std::int32_t n = 0; n < kCount; ++n) {
        Buffers b;
        codes[static_cast<std::size_t>(n)] = peek(n, 1, &b.result, b.body.data());
        expected[static_cast<std::size_t>(n)] = b.bytes();
    }
    // These two make sure the reference holds a real message and the end of the queue, not the
    // same failure 91 times.
    ASSERT_EQ(codes[0], 0);
    ASSERT_EQ(codes[kCount - 1], QERR_END_OF_QUEUE);

    // Each thread counts in its own element, so the counters need no lock; they are read only
    // after the joins.
    std::vector<int> mismatches(16, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Thread 0 visits 0, 5, 10 and so on, thread 1 starts at 17. As 5 and 91 share no
                // factor, 200 steps take each thread through all 91 indexes at least twice.
                const std::int32_t n = (t * 17 + i * 5) % kCount;
                Buffers b;
                const std::int32_t r = peek(n, 1, &b.result, b.body.data());
                if (r != codes[static_cast<std::size_t>(n)] || b.bytes() != expected[static_cast<std::size_t>(n)]) {
                    ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 16; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;

    // Peeking changed nothing: one thread still sees the same.
    for (std::int32_t n = 0; n < kCount; ++n) {
        Buffers b;
        EXPECT_EQ(peek(n, 1, &b.result, b.body.data()), codes[static_cast<std::size_t>(n)]);
        EXPECT_EQ(b.bytes(), expected[static_cast<std::size_t>(n)]) << n;
    }
}

// A host that keeps standard error in a buffer of its own: std::cerr pointed at an
// std::ostringstream, which must not be written from two threads at once. Eight
// threads peek with the body at a message whose stored body length is -2, so that every
// peek writes the library's one line there: each line arrives whole, none is lost, and
// (under the tsan preset) nothing races on the host's buffer.
TEST_F(HostTest, EightThreadsWriteTheWeirdLineWholeIntoTheHostsOwnErrorStream) {
#if defined(_WIN32)
    GTEST_SKIP() << "the DLL carries its own C++ runtime there: the host's std::cerr is not the library's";
#endif
    QueueDir dir;
    SegmentWriter seg;
    FrameSpec weird;
    weird.label = "weird";
    weird.body = tavorne::testing::makeBody(10, 1);
    // The stored length disagrees with the ten bytes really in the body; the peek must still
    // succeed.
    weird.bodyLength = -2;
    seg.add(weird);
    dir.write(1, seg);
    ASSERT_EQ(open(dir.str()), 0);

    constexpr int kThreads = 8;
    constexpr int kPeeks = 300;
    std::ostringstream hostBuffer;
    // Puts the old buffer back when the scope ends, before hostBuffer is destroyed and before the
    // checks below report anything.
    struct Redirect {
        std::streambuf* old;
        explicit Redirect(std::streambuf* to) : old(std::cerr.rdbuf(to)) {}
        ~Redirect() { std::cerr.rdbuf(old); }
    };
    std::vector<int> failures(kThreads, 0);
    {
        const Redirect redirect(hostBuffer.rdbuf());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPeeks; ++i) {
                    Buffers b;
                    // The length is reported as an unsigned 32-bit number, so -2 reads 4294967296
                    // - 2 = 4294967294.
                    if (peek(0, 1, &b.result, b.body.data()) != 0 ||
                        std::string(b.result.bodyLengthText) != "4294967294") {
                        ++failures[static_cast<std::size_t>(t)];
                    }
                }
            });
        }
        // The joins must come before the block ends, since leaving it swaps std::cerr's buffer
        // while a running thread could still be writing.
        for (auto& th : threads) th.join();
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
    std::string expected;
    // All 8 * 300 = 2400 lines are the same, so the order of the threads does not matter, but a
    // split, lost or extra line changes the whole text.
    for (int i = 0; i < kThreads * kPeeks; ++i) expected += "QStorage::peekCursor: Weird error here\n";
    // Compared as a boolean so that a failure prints the two sizes and not both long texts.
    EXPECT_TRUE(hostBuffer.str() == expected) << "the host's buffer holds " << hostBuffer.str().size()
                                              << " bytes, " << expected.size() << " expected";
}

}  // namespace
