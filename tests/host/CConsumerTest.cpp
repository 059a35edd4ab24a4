// Runs the C11 consumer (CConsumer.c, linked to the library) on a queue written by the
// shared segment writer and checks every line it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SegmentWriter.h"
#include "TestPlatform.h"

namespace {

using tavorne::testing::FrameSpec;
using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;

TEST(CConsumerTest, CHostReadsTheHeadOfAQueue) {
    QueueDir dir;
    SegmentWriter seg;
    FrameSpec f;
    f.firstGuid = tavorne::testing::makeGuid(0x01);
    f.secondGuid = tavorne::testing::makeGuid(0x20);
    f.timestamp = 951782400;  // 2000-02-29 00:00:00 UTC
    f.label = "from C";
    const std::string body = "plain text body";
    f.body.assign(body.begin(), body.end());
    seg.add(f);
    dir.write(1, seg);

    tavorne::testing::setTimeZone("UTC");
    if (!tavorne::testing::localTimeIsUtc()) {
        GTEST_SKIP() << "local time is not UTC here (under Wine it follows the machine's zone)";
    }
    const auto run = tavorne::testing::runProgram(TAVORNE_C_CONSUMER_PATH, {dir.str()});
    // A C program in text mode ends its lines with "\r\n" on Windows.
    std::string out;
    for (std::size_t i = 0; i < run.out.size(); ++i) {
        if (run.out[i] == '\r' && i + 1 < run.out.size() && run.out[i + 1] == '\n') continue;
        out += run.out[i];
    }
    EXPECT_EQ(run.exitCode, 0) << out;
    EXPECT_EQ(out,
              "before-open=20\n"
              "open=0\n"
              "peek=0\n"
              "first=04030201-0605-0807-0a09-0b0c0d0e0f10\n"
              "label=from C\n"
              "time=20000229000000\n"
              "second=23222120-2524-2726-2928-2a2b2c2d2e2f\n"
              "length=15\n"
              "body=plain text body\n"
              "next=11\n"
              "null=21\n"
              "close=0\n"
              "close-again=0\n"
              "after-close=20\n");
}

}  // namespace
