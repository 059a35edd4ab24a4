// The headers list reads ahead with one walk of each file are those the frame reader
// gives message by message: for every selection (all, a sparse one, one message) and
// over files changed after the scan (a length below 560, a file cut inside a header,
// a deleted file, a label without its NUL, bodies long enough to be skipped).
#include "inspect/HeaderWalk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "inspect/HeaderReader.h"
#include "SegmentWriter.h"
#include "ToolReporter.h"
#include "storage/StorageOpener.h"

namespace tavorne::cli {
namespace {

using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;
using tavorne::testing::seededFrame;

struct Selection {
    const char* what;
    std::function<bool(std::int32_t position, std::int32_t count)> takes;
};

TEST(HeaderWalk, GivesWhatTheFrameReaderGivesForEveryPosition) {
    const QueueDir dir;
    SegmentWriter one;
    SegmentWriter two;
    std::vector<std::size_t> oneFrames;
    for (std::uint8_t i = 0; i < 40; ++i) {
        auto f = seededFrame(i, static_cast<std::int8_t>(i % 7) - 3, i % 5 == 0 ? 20000 : i * 3u);
        if (i == 11) f.bodyLength = -1;
        if (i == 12) {
            std::array<std::uint8_t, 256> full{};
            full.fill('x');
            f.rawLabel = full;  // no NUL: all 256 bytes are the label
        }
        oneFrames.push_back(one.add(f));
    }
    std::size_t lastOfTwo = 0;
    for (std::uint8_t i = 40; i < 60; ++i) lastOfTwo = two.add(seededFrame(i, static_cast<std::int8_t>(i % 3), 40));
    SegmentWriter three;
    three.add(seededFrame(70, 1, 5));
    const auto onePath = dir.write(1, one);
    const auto twoPath = dir.write(2, two);
    const auto threePath = dir.write(3, three);

    Console console;
    ToolReporter silent(console, ToolReporter::Show::Silent, console.err);
    const auto storage = openStorage(dir.str().c_str(), silent);
    const std::int32_t count = storage->index().count();
    ASSERT_EQ(count, 61);

    // Changed after the scan.
    one.setU32(SegmentWriter::lengthAt(oneFrames[7]), 100);  // below 560: header read, frame unreadable
    one.writeTo(onePath);
    two.truncateTo(lastOfTwo + 300);  // the last frame of segment 2 ends inside its message header
    two.writeTo(twoPath);
    std::filesystem::remove(threePath);

    const Selection selections[] = {
        {"every message", [](std::int32_t, std::int32_t) { return true; }},
        {"every seventh", [](std::int32_t p, std::int32_t) { return p % 7 == 3; }},
        {"the last only", [](std::int32_t p, std::int32_t n) { return p == n - 1; }},
    };
    for (const Selection& selection : selections) {
        SCOPED_TRACE(selection.what);
        HeaderWalk walk(*storage);
        for (std::int32_t p = 0; p < count; ++p) {
            if (selection.takes(p, count)) walk.select(p);
        }
        walk.read();
        HeaderReader reader(*storage);
        MessageHeaders kept;  // written over from message to message, as list keeps it
        int readable = 0;
        int headerOnly = 0;  // frame header read, frame unreadable
        int nothing = 0;     // not even the frame header
        for (std::int32_t p = 0; p < count; ++p) {
            if (!selection.takes(p, count)) continue;
            SCOPED_TRACE("position " + std::to_string(p));
            const MessageHeaders want = reader.read(storage->index().entryAtPosition(p));
            const HeaderWalk::Headers got = walk.at(p);
            const MessageHeaders whole = walk.messageHeadersAt(p);
            walk.messageHeadersAt(p, kept);
            EXPECT_EQ(kept.hasFrameHeader, whole.hasFrameHeader);
            EXPECT_EQ(kept.readable, whole.readable);
            EXPECT_EQ(kept.frame.length, whole.frame.length);
            EXPECT_EQ(kept.fileSize, whole.fileSize);
            EXPECT_EQ(std::memcmp(kept.header.data(), whole.header.data(), format::kMessageHeaderSize), 0)
                << "the header written over the last one is the fresh one's";
            EXPECT_EQ(got.fileSize, want.fileSize);
            EXPECT_EQ(whole.fileSize, want.fileSize);
            EXPECT_EQ(whole.hasFrameHeader, want.hasFrameHeader);
            EXPECT_EQ(whole.readable, want.readable);
            EXPECT_EQ(got.hasFrameHeader, want.hasFrameHeader);
            EXPECT_EQ(got.readable, want.readable);
            if (want.hasFrameHeader) {
                EXPECT_EQ(got.frameLength, want.frame.length);
            }
            if (!want.hasFrameHeader) ++nothing;
            if (want.hasFrameHeader && !want.readable) ++headerOnly;
            if (want.readable) {
                ++readable;
                EXPECT_EQ(got.bodyLength, want.header.bodyLength());
                EXPECT_EQ(std::string(got.label), want.header.labelString());
                EXPECT_EQ(whole.frame.length, want.frame.length);
                EXPECT_EQ(whole.header.bodyLength(), want.header.bodyLength());
                EXPECT_EQ(whole.header.labelString(), want.header.labelString());
            }
        }
        if (std::string(selection.what) == "every message") {
            // The queue holds each kind.
            EXPECT_GT(readable, 0);
            EXPECT_GT(headerOnly, 0);
            EXPECT_GT(nothing, 0);
        }
    }
}

}  // namespace
}  // namespace tavorne::cli
