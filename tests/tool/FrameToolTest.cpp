// tavorne frame: an annotated dump of one frame, on good and damaged frames.
#include <gtest/gtest.h>

#include "JsonValue.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

// Builds segments whose frame offsets are known, runs frame on them and compares the text and JSON
// dumps with values worked out from the layout. A frame is 9 bytes of magic, length and priority,
// then a 560-byte message header ending in bodyLength, then the body; length counts the last two
// parts. The expected offsets, sizes and missing fields all follow from these numbers. Damage
// within a frame is shown and still exits 0, while an offset or path that cannot be read gives an
// error status.
TEST(FrameTool, AnnotatesTheFieldsOfAGoodFrame) {
    QueueDir dir;
    SegmentWriter s;
    // An empty frame of 569 bytes goes first, so the frame under test starts at 569 and not at 0,
    // and a tool that ignored the offset would fail.
    s.add(FrameSpec{});
    FrameSpec f = mixedMessage(4);
    const std::size_t at = s.add(f);
    const std::string path = dir.write(1, s).string();

    const ToolResult r = runTool({"frame", path, std::to_string(at), "--bytes", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Integers are stored with the lowest byte first: 67 73 4d 51 reads as 0x514d7367, and 12 00
    // 00 00 as 18. The label shows its first four bytes, "msg-", before the full text.
    for (const std::string& fragment : {
             std::string("magic        67 73 4d 51      0x514d7367 (right)"),
             std::string("length       ") ,
             std::string("priority     03               3"),
             std::string("label        6d 73 67 2d ...  \"msg-4\""),
             std::string("bodyLength   12 00 00 00      18"),
             std::string("body (first 4 of 18 bytes)"),
             std::string("|body|"),
         }) {
        EXPECT_NE(r.out.find(fragment), std::string::npos) << fragment << "\n" << r.out;
    }
    // With at = 569 and a body of 18 bytes the next frame is at 569 + 587 = 1156.
    EXPECT_NE(r.out.find("next frame at " + std::to_string(at + 9 + 560 + 18)), std::string::npos) << r.out;

    // The same offset in hexadecimal, 0x239, must lead to the same frame as the decimal form
    // above.
    const ToolResult hex = runTool({"frame", path, "0x" + [&] { char b[16]; std::snprintf(b, sizeof b, "%zx", at); return std::string(b); }(), "--json"});
    ASSERT_EQ(hex.exitCode, 0) << hex.err;
    const std::vector<JsonValue> records = parseJsonLines(hex.out);
    ASSERT_EQ(records.size(), 1u);
    const JsonValue& j = records[0];
    EXPECT_EQ(j["record"].str(), "frame");
    EXPECT_EQ(j["offset"].integer(), static_cast<std::int64_t>(at));
    EXPECT_TRUE(j["magic_ok"].boolean);
    EXPECT_EQ(j["length"].integer(), 560 + 18);
    EXPECT_EQ(j["priority"].integer(), 3);
    EXPECT_EQ(j["label"].str(), "msg-4");
    EXPECT_EQ(j["timestamp"].integer(), kBaseTime + 4);
    EXPECT_EQ(j["body_length"].integer(), 18);
}

TEST(FrameTool, ShowsWhatADamagedFrameHolds) {
    QueueDir dir;
    SegmentWriter s;
    const std::size_t at = s.add(mixedMessage(1));
    // The magic is overwritten in place and nothing else moves, so the other fields can still be
    // read at their usual offsets.
    s.setU32(SegmentWriter::magicAt(at), 0xDEADBEEFu);
    // 39 bytes remain: the 9 before the message header and 30 of the header itself. Priority, the
    // ninth byte, survives, while timestamp lies beyond the cut.
    s.truncateTo(at + 9 + 30);  // cut inside the message header
    const std::string path = dir.write(1, s).string();

    const ToolResult r = runTool({"frame", path, "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("0xdeadbeef (WRONG)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("priority     ff               -1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("timestamp    (missing: the file ends before these 4 bytes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("body (first 0 bytes"), std::string::npos) << r.out;

    const std::vector<JsonValue> j = parseJsonLines(runTool({"frame", path, "0", "--json"}).out);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["available"].integer(), 39);
    // The kind is checked first, so that the false below is one the tool wrote and not a null: a
    // wrong magic is known, a missing timestamp is not.
    EXPECT_EQ(j[0]["magic_ok"].kind, JsonValue::Kind::Bool);
    EXPECT_FALSE(j[0]["magic_ok"].boolean);
    EXPECT_TRUE(j[0]["timestamp"].isNull());
    EXPECT_TRUE(j[0]["label"].isNull());
}

TEST(FrameTool, OffsetPastTheEndAndMissingFilesFail) {
    QueueDir dir;
    SegmentWriter s;
    s.add(FrameSpec{});
    const std::string path = dir.write(1, s).string();
    // An empty frame makes the file 569 bytes long, so 568 is the last offset with a byte and 569
    // the first to be refused.
    const ToolResult past = runTool({"frame", path, "569"});
    EXPECT_EQ(past.exitCode, 4);
    EXPECT_EQ(past.err, "tavorne: frame: offset 569 is at or past the end of '" + path + "' (569 bytes)\n");
    const ToolResult missing = runTool({"frame", dir.str() + "/00000009.q", "0"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err, "tavorne: frame: cannot open '" + dir.str() + "/00000009.q' for reading\n");
}

// The wording of frame: a directory is named as one, a next frame beyond the end of the
// file is marked, counts of one are singular, and no text carries double parentheses.
TEST(FrameTool, WordingOfDirectoriesEndsAndCounts) {
    QueueDir dir;
    // The directory bears the name of a segment file, so the tool has to look at what the path is
    // and cannot go by its name.
    const std::string sub = dir.makeSubdir("00000003.q").string();
    const ToolResult directory = runTool({"frame", sub, "0"});
    EXPECT_EQ(directory.exitCode, 3);
    EXPECT_EQ(directory.err, "tavorne: frame: '" + sub + "' is a directory, not a segment file\n");

    SegmentWriter s;
    FrameSpec f;
    f.body = {0x41};
    // Only the stated length is false; the file still holds 9 + 560 + 1 = 570 bytes. The next
    // frame is computed from the stated length: 1701737071 + 9 = 1701737080.
    f.length = 1701737071;  // the next frame would start far beyond the end
    s.add(f);
    const std::string path = dir.write(1, s).string();
    const ToolResult beyond = runTool({"frame", path, "0"});
    ASSERT_EQ(beyond.exitCode, 0) << beyond.err;
    EXPECT_NE(beyond.out.find("  next frame at 1701737080 (beyond the end of the file)\n"), std::string::npos) << beyond.out;
    EXPECT_NE(beyond.out.find("body (first 1 of 1 byte)\n"), std::string::npos) << beyond.out;
    EXPECT_NE(beyond.out.find("(570 bytes)"), std::string::npos) << beyond.out;

    SegmentWriter shortFrame;
    FrameSpec g;
    // The next frame is placed at 9 + 100 = 109, inside this frame's own message header, hence the
    // note that the length is below 560.
    g.length = 100;
    shortFrame.add(g);
    shortFrame.truncateTo(9 + 555);  // byte555 and bodyLength are not in the file
    const std::string cut = dir.write(2, shortFrame).string();
    // The file was cut to 564 bytes, so 563 is its last byte and just one can be read from there.
    const ToolResult last = runTool({"frame", cut, "563"});
    ASSERT_EQ(last.exitCode, 0) << last.err;
    EXPECT_NE(last.out.find("; 1 byte read from here\n"), std::string::npos) << last.out;
    const ToolResult tooShort = runTool({"frame", cut, "0"});
    EXPECT_NE(tooShort.out.find("byte555      (missing: the file ends before this byte)"), std::string::npos) << tooShort.out;
    EXPECT_NE(tooShort.out.find("(missing: the file ends before these 4 bytes)"), std::string::npos) << tooShort.out;
    EXPECT_NE(tooShort.out.find("next frame at 109 (length below 560: a peek of this frame answers an I/O error)"),
              std::string::npos) << tooShort.out;

    SegmentWriter checked;
    FrameSpec h;
    // Like the length of 100 above, this is too small to cover the message header, and here it is
    // check that has to say so.
    h.length = 300;
    checked.add(h);
    dir.write(4, checked);
    const ToolResult check = runTool({"check", dir.str()});
    // Pointers let one loop go over the four results without copying them.
    for (const ToolResult* r : {&beyond, &last, &tooShort, &check}) {
        EXPECT_EQ(r->out.find("(("), std::string::npos) << r->out;
        EXPECT_EQ(r->out.find("))"), std::string::npos) << r->out;
        // The leading space keeps a number that merely ends in 1, such as 561 bytes, from
        // matching.
        EXPECT_EQ(r->out.find(" 1 bytes"), std::string::npos) << r->out;
    }
    EXPECT_NE(check.out.find("frame-too-short (a live frame's length is below 560, so a peek of its message answers an I/O error)"),
              std::string::npos) << check.out;
}

}  // namespace
}  // namespace tavorne::tooltest
