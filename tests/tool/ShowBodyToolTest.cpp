// tavorne show and tavorne body: the header fields and body of the n-th message, read as
// TavPeek reads it.
#include <gtest/gtest.h>

#include "JsonValue.h"
#include "ToolQueues.h"
#include "ToolRunner.h"
#include "support/DirectoryListing.h"

namespace tavorne::tooltest {
namespace {

// One segment: a text message (priority 9), a binary message (priority 5), an empty one.
struct ShowQueue {
    QueueDir dir;
    FrameSpec text, binary, empty;
    // Byte offset of the text frame in the segment, as add returned it. The text and JSON tests
    // expect show to report this same number.
    std::size_t textOffset = 0;

    // Frames go in as binary, text, empty, but the tests address them by priority, highest first:
    // text is position 0, binary 1 and empty 2. Changing a priority here therefore moves the
    // positions used in the tests below.
    ShowQueue() {
        text.priority = 9;
        // The id is printed with its first four groups byte-swapped and the last six bytes in
        // stored order: a0 b1 c2 d3 becomes d3c2b1a0, c8 d9 becomes d9c8, while ea fb 0c stays
        // eafb0c. Distinct bytes make any wrong swap visible.
        text.firstGuid = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0xa6, 0xb7, 0xc8, 0xd9, 0xea, 0xfb, 0x0c, 0x1d, 0x2e, 0x3f};
        text.secondGuid = tavorne::testing::makeGuid(0x50);
        // Negative, so that a field read as unsigned would show 249 instead of -7.
        text.byte17 = -7;
        text.int38 = 123456;
        text.timestamp = 86400 + 3661;  // 1970-01-02 01:01:01 UTC
        text.label = "greeting";
        const std::string words = "hello, queue\n";
        text.body.assign(words.begin(), words.end());
        binary.priority = 5;
        binary.label = "blob";
        // Starts with a zero byte, so code that treats the body as a C string would lose all of
        // it; 0x41 ('A') is the one printable byte.
        binary.body = {0x00, 0xff, 0x10, 0x80, 0x41};
        empty.priority = 1;
        empty.label = "nothing";
        SegmentWriter s;
        s.add(binary);
        textOffset = s.add(text);
        s.add(empty);
        // The segment number becomes the file name the header test expects, 00000003.q.
        dir.write(3, s);
    }
};

TEST(ShowTool, ShowsEveryHeaderFieldAndAHexDump) {
    ShowQueue q;
    const ToolResult r = runTool({"show", q.dir.str(), "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> expected = {
        "position      0",
        "file          " + q.dir.str() + kPathSeparator + "00000003.q",
        "segment       3",
        "offset        " + std::to_string(q.textOffset),
        "frame         magic 0x514d7367, removed 0, length 573",
        "priority      9",
        "first id      d3c2b1a0-f5e4-b7a6-d9c8-eafb0c1d2e3f",
        "byte17        -7",
        "second id     53525150-5554-5756-5958-5a5b5c5d5e5f",
        "time          19700102010101 (90061)",
        "int38         123456",
        "label         \"greeting\"",
        "body length   13 (stored 13)",
        "body          13 bytes",
        "00000000  68 65 6c 6c 6f 2c 20 71  75 65 75 65 0a           |hello, queue.|",
    };
    // Compares the whole output, so an extra, missing or reordered line fails too.
    EXPECT_EQ(linesOf(r.out), expected);
}

TEST(ShowTool, BodyFormatsRenderTheSameBytes) {
    ShowQueue q;
    struct Case {
        const char* format;
        std::string bodyText;
    };
    // In base64, 00 ff 10 gives AP8Q and the two bytes left, 80 41, give gEE=. The raw case passes
    // its length of 5 because a string built from the bare literal would end at the leading zero.
    // Raw is also the one format with no newline after the body.
    const std::vector<Case> cases = {
        {"hex", "00000000  00 ff 10 80 41                                    |....A|\n"},
        {"text", "\\x00\\xff\\x10\\x80A\n"},
        {"base64", "AP8QgEE=\n"},
        {"raw", std::string("\x00\xff\x10\x80\x41", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const ToolResult r = runTool({"show", q.dir.str(), "1", "--format", c.format});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string marker = "body          5 bytes\n";
        const std::size_t at = r.out.find(marker);
        // Must stop the test here: npos plus the marker's size wraps round to a small index, and
        // the comparison would run on header text.
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at + marker.size()), c.bodyText);
    }
}

TEST(ShowTool, JsonCarriesTheFieldsAndTheBodyInBase64) {
    ShowQueue q;
    const ToolResult r = runTool({"show", q.dir.str(), "0", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<JsonValue> records = parseJsonLines(r.out);
    // Fatal on a mismatch, since records[0] does not exist in an empty vector.
    ASSERT_EQ(records.size(), 1u);
    const JsonValue& m = records[0];
    EXPECT_EQ(m["record"].str(), "message");
    EXPECT_EQ(m["priority"].integer(), 9);
    EXPECT_EQ(m["first_id"].str(), "d3c2b1a0-f5e4-b7a6-d9c8-eafb0c1d2e3f");
    EXPECT_EQ(m["time"].str(), "19700102010101");
    EXPECT_EQ(m["timestamp"].integer(), 90061);
    EXPECT_EQ(m["byte17"].integer(), -7);
    EXPECT_EQ(m["int38"].integer(), 123456);
    EXPECT_EQ(m["label"].str(), "greeting");
    EXPECT_EQ(m["body_length"].integer(), 13);
    EXPECT_EQ(m["frame_magic"].integer(), 0x514D7367);
    EXPECT_EQ(m["frame_length"].integer(), 573);
    EXPECT_EQ(m["offset"].integer(), static_cast<std::int64_t>(q.textOffset));
    EXPECT_EQ(m["body_base64"].str(), "aGVsbG8sIHF1ZXVlCg==");  // "hello, queue\n"
}

TEST(BodyTool, WritesExactlyTheBodyBytes) {
    ShowQueue q;
    const struct {
        const char* position;
        std::vector<std::uint8_t> body;
    } cases[] = {{"0", q.text.body}, {"1", q.binary.body}, {"2", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        const ToolResult r = runTool({"body", q.dir.str(), c.position});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Built from iterators, so zero bytes count and an added newline would fail. The empty
        // message at position 2 is a success with no output.
        EXPECT_EQ(r.out, std::string(c.body.begin(), c.body.end()));
        EXPECT_EQ(r.err, "");
    }
}

TEST(ShowTool, NoMessageAtThePositionExitsFour) {
    ShowQueue q;
    for (const char* command : {"show", "body"}) {
        SCOPED_TRACE(command);
        // Positions start at zero, so with three messages 3 is the first one past the end.
        const ToolResult r = runTool({command, q.dir.str(), "3"});
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("tavorne: ") + command + ": no message at position 3 (the queue holds 3 messages)\n");
    }
}

TEST(ShowTool, ABodyTheFileCannotHoldShowsTheHeaderAndFails) {
    QueueDir dir;
    SegmentWriter s;
    FrameSpec f;
    f.label = "too long";
    f.body = {1, 2, 3};
    // Only the stated length is changed; the frame still carries three bytes.
    f.bodyLength = 5000;  // more than the file holds
    const std::size_t at = s.add(f);
    dir.write(1, s);

    // The header is still printed on stdout, with the failure reported in both streams and exit
    // code 1, unlike the 4 for a missing message.
    const ToolResult show = runTool({"show", dir.str(), "0"});
    EXPECT_EQ(show.exitCode, 1);
    EXPECT_NE(show.out.find("label         \"too long\""), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("cannot be read back"), std::string::npos) << show.out;
    EXPECT_NE(show.err.find("the body of message 0 cannot be read back"), std::string::npos) << show.err;

    const ToolResult body = runTool({"body", dir.str(), "0"});
    EXPECT_EQ(body.exitCode, 1);
    // Nothing reaches stdout, so a caller redirecting the output gets no partial body.
    EXPECT_EQ(body.out, "");
    EXPECT_NE(body.err.find("offset " + std::to_string(at)), std::string::npos) << body.err;
}

}  // namespace
}  // namespace tavorne::tooltest
