// Segment files changed by someone else between the scan and the peek: deleted, cut
// short inside a frame, replaced by a directory or a FIFO, rewritten with other bytes,
// made unwritable for root too (immutable). The index stays as the scan built it; each
// peek answers what the file now holds: QERR_IO for a file that does not open, no
// longer reaches the frame, or holds there a frame whose length or stored body length
// is not what the scan saw (a changed message), whatever the new bytes give otherwise,
// never a crash or a hang, and a failed peek touches nothing of the caller's.
#include <gtest/gtest.h>


#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "HardeningSupport.h"
#include "SegmentWriter.h"
#include "TestPlatform.h"

namespace tavorne::hardening {
namespace {

namespace fs = std::filesystem;
using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;

constexpr std::int32_t kIo = QERR_IO;

FrameSpec frame(std::uint8_t seed, std::size_t bodySize) {
    FrameSpec f;
    f.firstGuid = testing::makeGuid(seed);
    f.secondGuid = testing::makeGuid(static_cast<std::uint8_t>(seed + 50));
    f.timestamp = 1690000000 + seed;
    f.label = "changed-" + std::to_string(seed);
    f.body = testing::makeBody(bodySize, seed);
    return f;
}

// Codes of one position: without the body, with the body.
struct Codes {
    std::int32_t header;
    std::int32_t body;
};

// Segment 1 holds positions 0 to 2 (one priority, so file order), segment 2 position 3.
// The middle frame's body is larger than a peek's first read.
struct Queue {
    SegmentWriter one;
    SegmentWriter two;
    std::size_t off(std::size_t frame) const { return one.frameOffsets()[frame]; }
};

Queue makeQueue() {
    Queue q;
    q.one.add(frame(1, 100));
    q.one.add(frame(2, 6000));
    q.one.add(frame(3, 10));
    q.two.add(frame(4, 20));
    return q;
}

using testing::setImmutable;

class ChangedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        seg1_ = dir_.write(1, q_.one);
        dir_.write(2, q_.two);
        storage_ = openQueue(dir_.str(), reporter_);
        ASSERT_EQ(storage_->index().count(), 4);
        for (std::int32_t n = 0; n < 4; ++n) {
            before_.push_back(peekOnce(*storage_, n, true, bodySize(n)));
            ASSERT_EQ(before_.back().rc, 0);
        }
        registry_ = storage_->index().registrySize();
    }

    std::size_t bodySize(std::int32_t n) const { return n == 0 ? 100 : n == 1 ? 6000 : n == 2 ? 10 : 20; }

    // Peeks every position both ways and compares the codes; a failed peek must leave
    // the caller's record and buffer untouched, and the untouched segment 2 must read as
    // before. Returns the outcomes with the body.
    std::vector<PeekOutcome> expectCodes(const std::vector<Codes>& codes, std::size_t bufferSize = 0) {
        std::vector<PeekOutcome> out;
        for (std::int32_t n = 0; n < 4; ++n) {
            SCOPED_TRACE("position " + std::to_string(n));
            const std::size_t buffer = bufferSize != 0 ? bufferSize : bodySize(n);
            const PeekOutcome header = peekOnce(*storage_, n, false, 0);
            const PeekOutcome body = peekOnce(*storage_, n, true, buffer);
            EXPECT_EQ(header.rc, codes[static_cast<std::size_t>(n)].header);
            EXPECT_EQ(body.rc, codes[static_cast<std::size_t>(n)].body);
            if (header.rc != 0) {
                EXPECT_TRUE(header.recordUntouched());
            }
            if (body.rc != 0) {
                EXPECT_TRUE(body.recordUntouched());
                EXPECT_TRUE(body.bodyUntouched());
            }
            out.push_back(body);
        }
        EXPECT_TRUE(out[3].sameAs(before_[3]));
        EXPECT_TRUE(storage_->cursors().cursors().empty());
        EXPECT_EQ(storage_->index().registrySize(), registry_);
        return out;
    }

    void rewrite(const SegmentWriter& w) { w.writeTo(seg1_); }

    Queue q_ = makeQueue();
    QueueDir dir_;
    fs::path seg1_;
    KeepingReporter reporter_;
    std::unique_ptr<QStorage> storage_;
    std::vector<PeekOutcome> before_;
    std::size_t registry_ = 0;
};

const std::vector<Codes> kSegmentGone = {{kIo, kIo}, {kIo, kIo}, {kIo, kIo}, {0, 0}};

TEST_F(ChangedFiles, DeletedFileAnswersIo) {
    fs::remove(seg1_);
    expectCodes(kSegmentGone);
}

TEST_F(ChangedFiles, FileMovedAwayAnswersIoAndAFileMovedInIsRead) {
    fs::rename(seg1_, dir_.path() / "elsewhere");
    expectCodes(kSegmentGone);
    SegmentWriter other;
    FrameSpec f = frame(9, 100);
    f.label = "moved-in";
    other.add(f);
    other.writeTo(dir_.path() / "incoming");
    fs::rename(dir_.path() / "incoming", seg1_);
    const auto got = expectCodes({{0, 0}, {kIo, kIo}, {kIo, kIo}, {0, 0}});
    EXPECT_STREQ(got[0].result.labelText, "moved-in");
}

TEST_F(ChangedFiles, FileReplacedByDirectoryAnswersIo) {
    fs::remove(seg1_);
    fs::create_directory(seg1_);
    expectCodes(kSegmentGone);
}

TEST_F(ChangedFiles, FileReplacedByFifoAnswersIoWithoutBlocking) {
    fs::remove(seg1_);
    if (!testing::makeFifo(seg1_)) GTEST_SKIP() << "this platform has no FIFOs";
    expectCodes(kSegmentGone);
}

TEST_F(ChangedFiles, FileCutToNothingAnswersIo) {
    fs::resize_file(seg1_, 0);
    expectCodes(kSegmentGone);
}

TEST_F(ChangedFiles, FileCutInsideAMessageHeaderAnswersIoFromThatFrameOn) {
    fs::resize_file(seg1_, q_.off(1) + 9 + 100);
    const auto got = expectCodes({{0, 0}, {kIo, kIo}, {kIo, kIo}, {0, 0}});
    EXPECT_TRUE(got[0].sameAs(before_[0]));
}

TEST_F(ChangedFiles, FileCutInsideAFrameHeaderAnswersIo) {
    fs::resize_file(seg1_, q_.off(1) + 4);
    expectCodes({{0, 0}, {kIo, kIo}, {kIo, kIo}, {0, 0}});
}

TEST_F(ChangedFiles, FileCutInsideABodyReadsTheHeaderButNotTheBody) {
    fs::resize_file(seg1_, q_.off(1) + 569 + 50);
    const auto got = expectCodes({{0, 0}, {0, kIo}, {kIo, kIo}, {0, 0}});
    EXPECT_TRUE(got[0].sameAs(before_[0]));
}

TEST_F(ChangedFiles, OverwrittenMagicIsStillRead) {
    SegmentWriter w = q_.one;
    w.setU32(SegmentWriter::magicAt(q_.off(1)), 0xDEADBEEFu);
    w.setByte(SegmentWriter::removedAt(q_.off(1)), 1);  // neither is examined by the peek
    rewrite(w);
    const auto got = expectCodes({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_TRUE(got[n].sameAs(before_[n]));
    }
}

TEST_F(ChangedFiles, FrameLengthBelowAHeaderAnswersIo) {
    SegmentWriter w = q_.one;
    w.setU32(SegmentWriter::lengthAt(q_.off(1)), 559);
    rewrite(w);
    expectCodes({{0, 0}, {kIo, kIo}, {0, 0}, {0, 0}});
}

TEST_F(ChangedFiles, RewrittenHeaderGivesTheNewTexts) {
    SegmentWriter w;
    w.add(frame(1, 100));
    FrameSpec changed = frame(2, 6000);
    changed.label = "rewritten";
    changed.firstGuid = testing::makeGuid(200);
    w.add(changed);
    w.add(frame(3, 10));
    rewrite(w);
    const auto got = expectCodes({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    EXPECT_STREQ(got[1].result.labelText, "rewritten");
    EXPECT_NE(std::memcmp(got[1].result.firstGuidText, before_[1].result.firstGuidText, 36), 0);
    EXPECT_EQ(got[1].body, before_[1].body);
}

TEST_F(ChangedFiles, FramesShiftedByAnInsertedFrameReadOnlyWhereTheLengthsAgree) {
    // A new first frame of the old first frame's size, then frame 1, then a filler that
    // ends where frame 3 began: the old offsets now meet the new frame (the lengths the
    // scan saw there: read as it is now), frame 1 (other lengths than frame 2's: a
    // changed message) and frame 3.
    SegmentWriter w;
    FrameSpec front = frame(7, 100);
    front.label = "inserted";
    w.add(front);
    w.add(frame(1, 100));
    const std::size_t fillerBody = q_.off(2) - w.size() - 569;
    w.add(frame(8, fillerBody));
    w.add(frame(3, 10));
    ASSERT_EQ(w.frameOffsets()[3], q_.off(2));
    rewrite(w);
    const auto got = expectCodes({{0, 0}, {kIo, kIo}, {0, 0}, {0, 0}});
    EXPECT_STREQ(got[0].result.labelText, "inserted");
    EXPECT_TRUE(got[2].sameAs(before_[2]));
}

TEST_F(ChangedFiles, ChangedBodyLengthAnswersIoWithAndWithoutTheBody) {
    for (const std::int32_t stored : {1000000, 6001, 5999, 0}) {
        SCOPED_TRACE("stored body length " + std::to_string(stored));
        SegmentWriter w = q_.one;
        w.setU32(SegmentWriter::bodyLengthAt(q_.off(1)), static_cast<std::uint32_t>(stored));
        rewrite(w);
        expectCodes({{0, 0}, {kIo, kIo}, {0, 0}, {0, 0}});
    }
}

TEST_F(ChangedFiles, ChangedFrameLengthAnswersIoWithAndWithoutTheBody) {
    for (const std::int32_t length : {560 + 6001, 560 + 5999, 560, -1}) {
        SCOPED_TRACE("frame length " + std::to_string(length));
        SegmentWriter w = q_.one;
        w.setU32(SegmentWriter::lengthAt(q_.off(1)), static_cast<std::uint32_t>(length));
        rewrite(w);
        expectCodes({{0, 0}, {kIo, kIo}, {0, 0}, {0, 0}});
    }
}

TEST_F(ChangedFiles, BodyLengthChangedToNegativeAnswersIoAndWritesNoLine) {
    SegmentWriter w = q_.one;
    w.setU32(SegmentWriter::bodyLengthAt(q_.off(1)), static_cast<std::uint32_t>(-2));
    rewrite(w);
    ::testing::internal::CaptureStderr();
    expectCodes({{0, 0}, {kIo, kIo}, {0, 0}, {0, 0}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The protocol a host follows: a peek without the body, a buffer of the size it
// reported, a peek with the body. Between the two, the file is replaced by rename or its
// frame rewritten in place, with a body that grows, shrinks or keeps its length (and
// changes its bytes). A changed length answers QERR_IO and touches neither the record
// nor the buffer (the buffer is a block of exactly the reported size, so the sanitizers
// would see a write past it); an equal length reads the new bytes.
TEST_F(ChangedFiles, TwoPeekProtocolNeverCopiesMoreThanTheFirstPeekReported) {
    struct Case {
        const char* what;
        std::size_t newBody;
        bool byRename;
    };
    const Case cases[] = {
        {"grows, by rename", 9000, true},  {"grows, in place", 9000, false},
        {"shrinks, by rename", 3000, true}, {"shrinks, in place", 3000, false},
        {"equal, by rename", 6000, true},  {"equal, in place", 6000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rewrite(q_.one);
        const PeekOutcome first = peekOnce(*storage_, 1, false, 0);
        ASSERT_EQ(first.rc, 0);
        ASSERT_EQ(first.reportedLength(), 6000u);

        SegmentWriter w;
        w.add(frame(1, 100));
        FrameSpec changed = frame(2, c.newBody);
        changed.body = testing::makeBody(c.newBody, 99);  // other bytes, whatever the length
        w.add(changed);
        w.add(frame(3, 10));
        if (c.byRename) {
            w.writeTo(dir_.path() / "replacement");
            fs::rename(dir_.path() / "replacement", seg1_);
        } else {
            // Only the frame's headers and body are written over the old bytes; the
            // file is neither cut nor recreated.
            std::vector<std::uint8_t> bytes(w.bytes().begin() + static_cast<std::ptrdiff_t>(q_.off(1)),
                                            w.bytes().begin() + static_cast<std::ptrdiff_t>(w.frameOffsets()[2]));
            ASSERT_TRUE(testing::writeBytesAt(seg1_, static_cast<std::int64_t>(q_.off(1)), bytes.data(),
                                              bytes.size()));
        }

        const PeekOutcome second = peekOnce(*storage_, 1, true, static_cast<std::size_t>(first.reportedLength()));
        if (c.newBody == 6000) {
            ASSERT_EQ(second.rc, 0);
            EXPECT_EQ(second.body, changed.body);
            EXPECT_EQ(std::memcmp(second.result.bodyLengthText, first.result.bodyLengthText, 5), 0);
        } else {
            EXPECT_EQ(second.rc, kIo);
            EXPECT_TRUE(second.recordUntouched());
            EXPECT_TRUE(second.bodyUntouched());
        }
        EXPECT_TRUE(storage_->cursors().cursors().empty());
    }
}

TEST_F(ChangedFiles, FileRewrittenWithNoiseNeverCrashes) {
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
        SCOPED_TRACE("noise seed " + std::to_string(seed));
        const auto noise = testing::makeBody(q_.one.size(), seed);
        SegmentWriter w;
        w.addRaw(noise);
        // Keep the frame headers' lengths sane in half of the cases, so the peek gets as
        // far as the body.
        if (seed % 2 == 0) {
            for (std::size_t f = 0; f < 3; ++f) w.setU32(SegmentWriter::lengthAt(q_.off(f)), 600);
        }
        rewrite(w);
        for (std::int32_t n = 0; n < 3; ++n) {
            const PeekOutcome header = peekOnce(*storage_, n, false, 0);
            ASSERT_TRUE(header.rc == 0 || header.rc == kIo);
            if (header.rc != 0) {
                EXPECT_TRUE(header.recordUntouched());
                continue;
            }
            const auto buffer =
                static_cast<std::size_t>(std::min<std::uint64_t>(header.reportedLength(), q_.one.size()));
            const PeekOutcome body = peekOnce(*storage_, n, true, buffer);
            ASSERT_TRUE(body.rc == 0 || body.rc == kIo);
            if (body.rc == 0) {
                EXPECT_EQ(std::memcmp(&body.result, &header.result, sizeof body.result), 0);
            } else {
                EXPECT_TRUE(body.recordUntouched());
                EXPECT_TRUE(body.bodyUntouched());
            }
        }
    }
    EXPECT_TRUE(storage_->cursors().cursors().empty());
    EXPECT_EQ(storage_->index().registrySize(), registry_);
}

TEST_F(ChangedFiles, ImmutableFileAnswersIoEvenForRoot) {
    if (!setImmutable(seg1_, true)) {
        GTEST_SKIP() << "cannot set the immutable attribute here (file system or missing "
                        "CAP_LINUX_IMMUTABLE); a peek needs write access, which root gets past mode bits";
    }
    struct Clear {
        fs::path p;
        ~Clear() { setImmutable(p, false); }
    } clear{seg1_};
    expectCodes(kSegmentGone);
    setImmutable(seg1_, false);
    const auto got = expectCodes({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_TRUE(got[n].sameAs(before_[n]));
    }
}

TEST_F(ChangedFiles, ReadOnlyModeBitsAnswerIoUnlessTheProcessBypassesThem) {
    fs::permissions(seg1_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root passes mode bits: whether this process can still open the file for writing.
    const bool bypass = std::fstream(seg1_, std::ios::in | std::ios::out | std::ios::binary).is_open();
    if (bypass) {
        expectCodes({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    } else {
        expectCodes(kSegmentGone);
    }
}

}  // namespace
}  // namespace tavorne::hardening
