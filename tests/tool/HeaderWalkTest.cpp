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
#include <map>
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

struct Kinds {
    int readable = 0;
    int headerOnly = 0;  // frame header read, frame unreadable
    int nothing = 0;     // not even the frame header
};

// Walks the messages `selection` takes and checks each against the frame reader's
// headers; a labelKey must name one label. Returns how many of each kind it met.
Kinds expectWalkGivesReaderHeaders(const QStorage& storage, const Selection& selection) {
    SCOPED_TRACE(selection.what);
    const std::int32_t count = storage.index().count();
    Kinds kinds;
    HeaderWalk walk(storage);
    for (std::int32_t p = 0; p < count; ++p) {
        if (selection.takes(p, count)) walk.select(p);
    }
    walk.read();
    HeaderReader reader(storage);
    MessageHeaders kept;  // written over from message to message, as list keeps it
    std::map<std::uint64_t, std::string> labelOfKey;
    for (std::int32_t p = 0; p < count; ++p) {
        if (!selection.takes(p, count)) continue;
        SCOPED_TRACE("position " + std::to_string(p));
        const MessageHeaders want = reader.read(storage.index().entryAtPosition(p));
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
        if (!want.hasFrameHeader) ++kinds.nothing;
        if (want.hasFrameHeader && !want.readable) ++kinds.headerOnly;
        if (want.readable) {
            ++kinds.readable;
            EXPECT_EQ(got.bodyLength, want.header.bodyLength());
            EXPECT_EQ(std::string(got.label), want.header.labelString());
            EXPECT_EQ(whole.frame.length, want.frame.length);
            EXPECT_EQ(whole.header.bodyLength(), want.header.bodyLength());
            EXPECT_EQ(whole.header.labelString(), want.header.labelString());
            if (got.labelKey != 0) {
                const auto [at, fresh] = labelOfKey.emplace(got.labelKey, std::string(got.label));
                EXPECT_EQ(at->second, std::string(got.label)) << "one labelKey, two labels";
            }
        }
    }
    return kinds;
}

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
        const Kinds kinds = expectWalkGivesReaderHeaders(*storage, selection);
        if (std::string(selection.what) == "every message") {
            // The queue holds each kind.
            EXPECT_GT(kinds.readable, 0);
            EXPECT_GT(kinds.headerOnly, 0);
            EXPECT_GT(kinds.nothing, 0);
        }
    }
}

// A walk of that many messages is cut in two parts at a segment's start, the second
// walked by a thread of its own: the same headers, the same labels met in both parts,
// and files changed after the scan in each part.
TEST(HeaderWalk, AWalkInTwoPartsGivesWhatTheFrameReaderGives) {
    const QueueDir dir;
    constexpr int kPerSegment = 25000;  // three segments: more than a part's threshold
    std::vector<SegmentWriter> segments(3);
    std::vector<std::vector<std::size_t>> frames(3);
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < kPerSegment; ++i) {
            auto f = seededFrame(static_cast<std::uint8_t>(i), static_cast<std::int8_t>(i % 5 - 2),
                                 static_cast<std::size_t>(i % 9));
            // Labels met in every segment, and some met in one segment only.
            f.label = i % 11 == 0 ? "only in " + std::to_string(s) + "/" + std::to_string(i % 7)
                                  : "label " + std::to_string(i % 13);
            frames[static_cast<std::size_t>(s)].push_back(segments[static_cast<std::size_t>(s)].add(f));
        }
    }
    std::vector<std::filesystem::path> paths;
    for (int s = 0; s < 3; ++s) paths.push_back(dir.write(s + 1, segments[static_cast<std::size_t>(s)]));
    Console console;
    ToolReporter silent(console, ToolReporter::Show::Silent, console.err);
    const auto storage = openStorage(dir.str().c_str(), silent);
    ASSERT_EQ(storage->index().count(), 3 * kPerSegment);

    // Changed after the scan: a frame of the first segment and one of the last below a
    // message header, and the last cut inside the header of its last frame.
    segments[0].setU32(SegmentWriter::lengthAt(frames[0][100]), 100);
    segments[0].writeTo(paths[0]);
    segments[2].setU32(SegmentWriter::lengthAt(frames[2][200]), 100);
    segments[2].truncateTo(frames[2].back() + 300);
    segments[2].writeTo(paths[2]);

    const Selection selections[] = {
        {"every message", [](std::int32_t, std::int32_t) { return true; }},
        {"all but every tenth", [](std::int32_t p, std::int32_t) { return p % 10 != 4; }},
    };
    for (const Selection& selection : selections) {
        const Kinds kinds = expectWalkGivesReaderHeaders(*storage, selection);
        EXPECT_GT(kinds.readable, 0);
        EXPECT_GE(kinds.headerOnly, 2);
    }
}

}  // namespace
}  // namespace tavorne::cli
