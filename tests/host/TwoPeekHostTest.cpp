// Runs the C host of the two-peek protocol (TwoPeekHost.c, linked to the shared
// library) over a segment file that changes between its two peeks: replaced by rename
// or rewritten in place, with a body that grows, shrinks or keeps its length. A changed
// length answers QERR_IO and leaves the host's record and buffer as they were; an equal
// one reads the new bytes. Under the address sanitizer (asan preset) the host's buffer
// is a heap block of exactly the size the first peek reported, so that a write past it
// ends the host with a report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "SegmentWriter.h"
#include "TestPlatform.h"

namespace {

namespace fs = std::filesystem;
using tavorne::testing::FrameSpec;
using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;

FrameSpec message(std::uint8_t seed, std::size_t bodySize, std::uint32_t bodySeed) {
    FrameSpec f;
    f.firstGuid = tavorne::testing::makeGuid(seed);
    f.label = "message " + std::to_string(seed);
    f.body = tavorne::testing::makeBody(bodySize, bodySeed);
    return f;
}

// Segment 1: a message before the one peeked (position 1), and one after it.
SegmentWriter segment(std::size_t peekedBody, std::uint32_t bodySeed) {
    SegmentWriter w;
    w.add(message(1, 40, 1));
    w.add(message(2, peekedBody, bodySeed));
    w.add(message(3, 40, 3));
    return w;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

std::string withoutCarriageReturns(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c != '\r') out += c;
    }
    return out;
}

TEST(TwoPeekHost, AChangedBodyLengthIsRefusedAndAnEqualOneRead) {
    struct Case {
        const char* what;
        std::size_t newBody;
        bool byRename;
    };
    // 10 bytes, as the host sized its buffer; 3000 bytes is more than a peek's first read.
    const Case cases[] = {
        {"grows to 3000, by rename", 3000, true},   {"grows to 3000, in place", 3000, false},
        {"grows to 11, by rename", 11, true},       {"grows to 11, in place", 11, false},
        {"shrinks to 4, by rename", 4, true},       {"shrinks to 4, in place", 4, false},
        {"stays at 10, by rename", 10, true},       {"stays at 10, in place", 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QueueDir dir;
        const SegmentWriter before = segment(10, 2);
        const fs::path path = dir.write(1, before);
        const SegmentWriter after = segment(c.newBody, 77);
        const fs::path replacement = dir.path() / "replacement.tmp";
        after.writeTo(replacement);

        std::vector<std::string> args{dir.str(), "1", path.string()};
        if (c.byRename) {
            args.insert(args.end(), {"rename", replacement.string()});
        } else {
            // From the peeked frame on: its headers and body, and what follows them.
            args.insert(args.end(),
                        {"inplace", replacement.string(), std::to_string(after.frameOffsets()[1])});
        }
        const auto run = tavorne::testing::runProgram(TAVORNE_TWO_PEEK_HOST_PATH, args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string expected =
            c.newBody == 10 ? "first=0\nlength=10\nsecond=0\nlength=10\nbody=" + hex(message(2, 10, 77).body) + "\n"
                            : "first=0\nlength=10\nsecond=4\nrecord=untouched\nbuffer=untouched\n";
        EXPECT_EQ(withoutCarriageReturns(run.out), expected) << run.err;
    }
}

}  // namespace
