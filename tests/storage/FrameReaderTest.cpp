// The frame reader's rules for the headers of one frame, as the tool's list and show
// read them, and its whole read against the peek's, with either kind of open.
#include "storage/FrameReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/PeekVerdict.h"
#include "SegmentWriter.h"
#include "storage/PeekedMessage.h"
#include "support/Message.h"
#include "tavorne/tavorne.h"

namespace tavorne {
namespace {

using testing::QueueDir;
using testing::SegmentWriter;
using testing::seededFrame;

// The two flags are judged apart: a file cut inside the frame header has neither, while a length
// of 559 leaves a frame header that can be read but no readable message header.
struct HeadersCase {
    const char* what;
    std::int32_t length;         // the frame's length field
    // Counted from the start of the file, where the frame begins, so 9 + 559 keeps the 9 bytes of
    // frame header and all but the last of the 560 bytes of message header.
    std::size_t keepBytes;       // the file is cut to this many bytes (0: not cut)
    bool hasFrameHeader;
    bool readable;
};

TEST(FrameReader, HeadersFollowThePeeksRules) {
    const HeadersCase cases[] = {
        {"whole frame", 560 + 4, 0, true, true},
        {"length 560, no body", 560, 0, true, true},
        {"length 559 holds no header", 559, 0, true, false},
        {"length with the top bit set passes", -2, 0, true, true},
        {"cut inside the message header", 564, 9 + 300, true, false},
        {"cut one byte short of the header", 564, 9 + 559, true, false},
        {"cut inside the frame header", 564, 5, false, false},
    };
    for (const HeadersCase& c : cases) {
        const QueueDir dir;
        SegmentWriter w;
        auto frame = seededFrame(3, 6, 4);
        // Only the length field is replaced. The four body bytes and the stored body length of 4
        // stay, so the field may disagree with what follows it.
        frame.length = c.length;
        w.add(frame);
        if (c.keepBytes != 0) w.truncateTo(c.keepBytes);
        const std::string path = dir.write(1, w).string();

        for (const auto access : {FileHandle::Access::Read, FileHandle::Access::ReadWrite}) {
            const FrameReader reader(access);
            FileHandle file = reader.open(path);
            ASSERT_TRUE(file.isOpen()) << c.what;
            const FrameHeaders h = FrameReader::readHeaders(file, 0);
            EXPECT_EQ(h.hasFrameHeader, c.hasFrameHeader) << c.what;
            EXPECT_EQ(h.readable, c.readable) << c.what;
            // With only 5 bytes in the file there is no length to compare. A length of 559 is
            // still compared, because it is reported even though it refuses the frame.
            if (h.hasFrameHeader) {
                EXPECT_EQ(h.frame.length, c.length) << c.what;
            }
            if (h.readable) {
                EXPECT_EQ(h.header.priority(), 6) << c.what;
            }

            // The whole read agrees with the headers' verdict (given what a scan saw).
            Message message;
            // Built from the row's own length, so a refusal below cannot come from a difference
            // with the scan. The body is not asked for either, which is why a length of 560 passes
            // with four body bytes stored.
            const SeenFrame seen = SeenFrame::of(c.length, 4);
            EXPECT_EQ(peekResult({TAV_OK, reader.read(path, 0, seen, false, message)}), c.readable ? TAV_OK : QERR_IO)
                << c.what;
        }
    }
}

TEST(FrameReader, OffsetPastTheEndHasNoFrame) {
    const QueueDir dir;
    SegmentWriter w;
    w.add(seededFrame(1));
    const std::string path = dir.write(1, w).string();
    const FrameReader reader(FileHandle::Access::Read);
    FileHandle file = reader.open(path);
    // The size of the written segment is the offset of the first byte after its last frame, so
    // nothing at all can be read there.
    const FrameHeaders h = FrameReader::readHeaders(file, static_cast<std::int64_t>(w.size()));
    EXPECT_FALSE(h.hasFrameHeader);
    EXPECT_FALSE(h.readable);
    PeekedMessage copy;
    const SeenFrame seen = SeenFrame::of(560, 0);
    EXPECT_EQ(peekResult({TAV_OK, reader.read(path, static_cast<std::int64_t>(w.size()), seen, true, copy)}), QERR_IO);
    // no such file
    EXPECT_EQ(peekResult({TAV_OK, reader.read(dir.str() + "/00000009.q", 0, seen, true, copy)}), QERR_IO);
}

// Both kinds of message get the same body from a read, with either access.
TEST(FrameReader, ReadOnlyAndReadWriteReadTheSameBody) {
    const QueueDir dir;
    SegmentWriter w;
    w.add(seededFrame(1, 0, 10));
    const std::size_t second = w.add(seededFrame(2, 5, 5000));  // longer than one read
    const std::string path = dir.write(1, w).string();
    // Made again from the same seed, priority and size, which gives the same body as the frame
    // that was written.
    const auto expected = seededFrame(2, 5, 5000).body;
    const SeenFrame seen = SeenFrame::of(560 + 5000, 5000);
    for (const auto access : {FileHandle::Access::Read, FileHandle::Access::ReadWrite}) {
        const FrameReader reader(access);
        Message message;
        ASSERT_EQ(peekResult({TAV_OK, reader.read(path, static_cast<std::int64_t>(second), seen, true, message)}),
                  TAV_OK);
        // A Message keeps the body in its stream's buffer and a PeekedMessage hands it out through
        // body(), so each is compared through its own accessors.
        const MemoryStreamBuf& buf = message.body.streamBuf();
        ASSERT_EQ(buf.validLength(), 5000);
        EXPECT_EQ(std::string(buf.data(), 5000), std::string(expected.begin(), expected.end()));
        PeekedMessage copy;
        ASSERT_EQ(peekResult({TAV_OK, reader.read(path, static_cast<std::int64_t>(second), seen, true, copy)}), TAV_OK);
        ASSERT_EQ(copy.bodyLength(), 5000);
        EXPECT_EQ(std::string(copy.body(), 5000), std::string(expected.begin(), expected.end()));
        // The first frame has priority 0, so a 5 here also shows that the read began at the second
        // frame's offset.
        EXPECT_EQ(copy.header.priority(), 5);
    }
}

}  // namespace
}  // namespace tavorne
