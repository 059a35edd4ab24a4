// tavorne segments and tavorne stats, and --strict on every command that has it.
#include <gtest/gtest.h>

#include "JsonValue.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

// Segment 1: three live frames (priorities 3, 3, -2) and one removed; segment 2: two
// live frames (priority 7), then a frame with a wrong magic and one more frame.
struct SurveyQueue {
    // Each test builds its own queue, so the damage made here stays within one test.
    QueueDir dir;
    // The sizes are those of the whole files, with removed and damaged frames included. badOffset
    // is where the frame with the wrong magic starts. The tests compare against these values
    // instead of fixed numbers.
    std::size_t size1 = 0, size2 = 0, badOffset = 0;

    // The body is always ten bytes, so each frame counts as 569 + 10 = 579 bytes in the byte
    // totals the tests expect.
    static FrameSpec at(std::int8_t priority, std::int32_t time) {
        FrameSpec f;
        f.priority = priority;
        f.timestamp = time;
        f.body = std::vector<std::uint8_t>(10, 0x61);
        return f;
    }

    SurveyQueue() {
        SegmentWriter one;
        one.add(at(3, 500));
        // Time 50 is the lowest in the queue. If removed frames counted towards the oldest time,
        // stats would give 50 instead of 100.
        FrameSpec removed = at(3, 50);
        removed.removed = 1;
        one.add(removed);
        one.add(at(3, 300));
        one.add(at(-2, 400));
        dir.write(1, one);
        SegmentWriter two;
        two.add(at(7, 900));
        two.add(at(7, 100));
        badOffset = two.add(at(7, 1000));
        // This frame stays intact but lies behind the damaged one, so it is the single hidden
        // frame and message that the tests look for.
        two.add(at(7, 2000));
        // The magic is overwritten in the writer's buffer, so this must come before dir.write. The
        // frame keeps its length, and the frame after it stays where it was.
        two.setU32(SegmentWriter::magicAt(badOffset), 0xFFFFFFFFu);
        dir.write(2, two);
        size1 = one.size();
        size2 = two.size();
    }
};

TEST(SegmentsTool, OneRowPerFileWithCountsTimesAndDamage) {
    SurveyQueue q;
    const ToolResult r = runTool({"segments", q.dir.str(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<JsonValue> rows = parseJsonLines(r.out);
    ASSERT_EQ(rows.size(), 2u);
    const JsonValue& one = rows[0];
    EXPECT_EQ(one["record"].str(), "segment");
    EXPECT_EQ(one["segment"].integer(), 1);
    EXPECT_EQ(one["name"].str(), "00000001.q");
    EXPECT_EQ(one["size"].integer(), static_cast<std::int64_t>(q.size1));
    EXPECT_EQ(one["live"].integer(), 3);
    EXPECT_EQ(one["removed"].integer(), 1);
    // First and last follow the order in the file, not the clock: the live times are 500, 300 and
    // 400, so the last is 400 although 300 is the earliest.
    EXPECT_EQ(one["first_timestamp"].integer(), 500);
    EXPECT_EQ(one["last_timestamp"].integer(), 400);
    EXPECT_TRUE(one["damage"].isNull());
    const JsonValue& two = rows[1];
    EXPECT_EQ(two["live"].integer(), 2);
    EXPECT_EQ(two["damage"].str(), "bad-magic");
    EXPECT_EQ(two["damage_offset"].integer(), static_cast<std::int64_t>(q.badOffset));
    // The last live frame before the damage has time 100, which is 1 minute 40 seconds after the
    // epoch. The times 1000 and 2000 behind it must not show.
    EXPECT_EQ(two["last_time"].str(), "19700101000140");
    // Behind the bad magic, the last frame is intact: hidden from hosts.
    EXPECT_EQ(one["hidden_messages"].integer(), 0);
    EXPECT_EQ(two["hidden_frames"].integer(), 1);
    EXPECT_EQ(two["hidden_messages"].integer(), 1);
    // Only the intact frame behind the damage counts. With the damaged frame included this would
    // be 1158.
    EXPECT_EQ(two["hidden_bytes"].integer(), 569 + 10);

    const ToolResult text = runTool({"segments", q.dir.str()});
    const std::vector<std::string> lines = linesOf(text.out);
    // A header line and one line for each of the two files.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("bad-magic@" + std::to_string(q.badOffset)), std::string::npos) << lines[2];
    EXPECT_NE(lines[0].find("  HIDDEN  DAMAGE"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("         1  bad-magic@"), std::string::npos) << lines[2];
    EXPECT_NE(lines[1].find("         0  -"), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" -")) << lines[1];
}

TEST(StatsTool, CountsPerPriorityAndSegmentWithBytesAndTimes) {
    SurveyQueue q;
    const ToolResult r = runTool({"stats", q.dir.str(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<JsonValue> records = parseJsonLines(r.out);
    // One record of totals at index 0, three priorities at 1 to 3 and two segments at 4 and 5. The
    // fixed indexes below rely on this count, hence the ASSERT.
    ASSERT_EQ(records.size(), 1u + 3u + 2u);
    const JsonValue& s = records[0];
    EXPECT_EQ(s["record"].str(), "stats");
    EXPECT_EQ(s["messages"].integer(), 5);
    EXPECT_EQ(s["removed"].integer(), 1);
    EXPECT_EQ(s["segments"].integer(), 2);
    // This is the size of both files, so it is more than live and removed bytes together: the
    // damaged and hidden frames are in it too.
    EXPECT_EQ(s["bytes"].integer(), static_cast<std::int64_t>(q.size1 + q.size2));
    EXPECT_EQ(s["live_bytes"].integer(), 5 * (569 + 10));
    EXPECT_EQ(s["removed_bytes"].integer(), 569 + 10);
    // Only live frames in front of the damage count, which leaves 500, 300, 400, 900 and 100. The
    // removed 50 and the unreachable 1000 and 2000 stay out.
    EXPECT_EQ(s["oldest_timestamp"].integer(), 100);
    EXPECT_EQ(s["newest_timestamp"].integer(), 900);
    EXPECT_EQ(s["damages"].integer(), 1);
    // The highest priority comes first. Priority 3 has two messages, not three, because one of its
    // frames is removed.
    const std::vector<std::pair<std::int64_t, std::int64_t>> perPriority = {{7, 2}, {3, 2}, {-2, 1}};
    for (std::size_t i = 0; i < perPriority.size(); ++i) {
        EXPECT_EQ(records[1 + i]["record"].str(), "priority");
        EXPECT_EQ(records[1 + i]["priority"].integer(), perPriority[i].first);
        EXPECT_EQ(records[1 + i]["messages"].integer(), perPriority[i].second);
    }
    EXPECT_EQ(records[4]["record"].str(), "segment_stats");
    EXPECT_EQ(records[4]["messages"].integer(), 3);
    EXPECT_EQ(records[5]["messages"].integer(), 2);
    EXPECT_EQ(records[5]["damages"].integer(), 1);
    EXPECT_EQ(s["hidden_messages"].integer(), 1);
    EXPECT_EQ(s["hidden_frames"].integer(), 1);
    EXPECT_EQ(s["hidden_bytes"].integer(), 569 + 10);
    EXPECT_EQ(records[4]["hidden_messages"].integer(), 0);
    EXPECT_EQ(records[5]["hidden_messages"].integer(), 1);
    EXPECT_EQ(records[5]["hidden_bytes"].integer(), 569 + 10);
    // The damage itself is a record of its own on standard error.
    const std::vector<JsonValue> damage = parseJsonLines(r.err);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0]["kind"].str(), "bad-magic");

    const ToolResult text = runTool({"stats", q.dir.str()});
    EXPECT_NE(text.out.find("\nhidden          1 messages in 1 frames, 579 bytes, behind damage\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("DAMAGE   HIDDEN\n"), std::string::npos) << text.out;

    // The counts agree with what list shows.
    const std::vector<JsonValue> listed = parseJsonLines(runTool({"list", q.dir.str(), "--json"}).out);
    EXPECT_EQ(static_cast<std::int64_t>(listed.size()), s["messages"].integer());
}

TEST(StrictOption, FailsOnADamagedQueueAndShowsNothing) {
    SurveyQueue q;
    // Message 0 can be read without trouble, yet show and body must refuse it too: --strict judges
    // the whole queue, not just the message asked for.
    const std::vector<std::vector<std::string>> commands = {
        {"list", q.dir.str(), "--strict"},
        {"show", q.dir.str(), "0", "--strict"},
        {"body", q.dir.str(), "0", "--strict"},
        {"stats", q.dir.str(), "--strict"},
        {"list", q.dir.str(), "--strict", "--json"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const ToolResult r = runTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--strict"), std::string::npos) << r.err;
    }
    // Without damage --strict changes nothing.
    QueueDir clean;
    writeMixedQueue(clean, 4, 4);
    // Comparing with a plain run avoids spelling out the listing, and shows that the option adds
    // nothing to standard output.
    EXPECT_EQ(runTool({"list", clean.str(), "--strict"}).out, runTool({"list", clean.str()}).out);
    EXPECT_EQ(runTool({"stats", clean.str(), "--strict"}).exitCode, 0);
}

}  // namespace
}  // namespace tavorne::tooltest
