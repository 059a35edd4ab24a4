// tavorne list --follow: messages that appear after the listing, in the order they were
// written, through appends, new segment files, partial writes, truncation, deletion and
// replacement; ended by SIGINT or SIGTERM with exit status 0. Run with change
// notifications and with polling (--interval).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "JsonValue.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

namespace fs = std::filesystem;

// Drives a list --follow process in the background while the test changes the segment files under
// it. Each change is followed by a wait for the row or event it must cause; without these waits
// two changes could be seen as one, or a message could land in the initial listing. After the stop
// signal the whole output is examined once more for order, numbering and repeated reports. The
// helpers build frames that can be told apart by label and pick the followed rows out of the JSON
// output.
void append(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // Append mode keeps what the file holds and writes at its end. The stream closes on return, so
    // the bytes are visible to the tool by the time the test starts waiting.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A segment is just frames one after another, the first at offset 0, so the bytes of a one-frame
// segment can be appended to any other segment.
std::vector<std::uint8_t> frameBytes(const FrameSpec& f) {
    SegmentWriter s;
    s.add(f);
    return s.bytes();
}

// Apart from label and priority these messages are all alike, so the tests recognise them by
// label.
FrameSpec labelled(const std::string& label, std::int8_t priority = 0) {
    FrameSpec f = mixedMessage(0);
    f.label = label;
    f.priority = priority;
    return f;
}

// Rows of the initial listing carry a position and followed rows have none, which is what
// separates them here. The order of output is kept.
std::vector<JsonValue> followedRows(const std::string& out) {
    std::vector<JsonValue> rows;
    for (const JsonValue& r : parseJsonLines(out)) {
        if (r["position"].isNull()) rows.push_back(r);
    }
    return rows;
}

// One way of noticing changes, paired with one of the two signals that end the tool, so that two
// passes cover both ways and both signals.
struct FollowMode {
    const char* name;
    std::vector<std::string> options;
    int stopSignal;
};

TEST(FollowTool, PrintsWhatIsWrittenAndSurvivesChangesToTheFiles) {
    const FollowMode modes[] = {
        {"change notifications", {}, SIGTERM},
        {"polling", {"--interval", "0.05"}, SIGINT},
    };
    for (const FollowMode& mode : modes) {
        SCOPED_TRACE(mode.name);
        QueueDir dir;
        writeMixedQueue(dir, 3, 3);
        std::vector<std::string> args = {"list", dir.str(), "--follow", "--json"};
        args.insert(args.end(), mode.options.begin(), mode.options.end());
        BackgroundTool tool(args);
        // Position 2 is the last of the three messages. Appending before it is printed could put
        // the new message into the listing instead of among the followed rows.
        ASSERT_TRUE(tool.waitForOut("\"position\":2,")) << tool.out() << tool.err();

        const fs::path one = dir.path() / QueueDir::segmentName(1);
        const fs::path two = dir.path() / QueueDir::segmentName(2);
        append(one, frameBytes(labelled("appended", 99)));
        ASSERT_TRUE(tool.waitForOut("\"label\":\"appended\"")) << tool.out() << tool.err();

        // A new segment file with a removed frame, then a frame written in two parts.
        SegmentWriter second;
        // The removed frame comes before new-file in the segment, so the tool has passed it once
        // new-file is printed. The comparison of labels below then shows that it gave no row.
        FrameSpec removed = labelled("removed");
        removed.removed = 1;
        second.add(removed);
        second.add(labelled("new-file"));
        dir.write(2, second);
        ASSERT_TRUE(tool.waitForOut("\"label\":\"new-file\"")) << tool.out();
        FrameSpec split = labelled("written-in-two-parts");
        // The whole frame takes 9 + 560 + 5000 = 5569 bytes. The first 700 hold the complete
        // headers and 131 bytes of body, so the length is known but the message is not yet whole.
        split.body = tavorne::testing::makeBody(5000, 3);
        const std::vector<std::uint8_t> bytes = frameBytes(split);
        append(two, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 700));
        // The marker is written while the split message is still incomplete, and must be printed
        // ahead of it: an unfinished frame in one segment does not hold up another segment.
        dir.write(3, [] { SegmentWriter s; s.add(labelled("marker")); return s; }());
        ASSERT_TRUE(tool.waitForOut("\"label\":\"marker\"")) << tool.out();
        append(two, std::vector<std::uint8_t>(bytes.begin() + 700, bytes.end()));
        ASSERT_TRUE(tool.waitForOut("\"label\":\"written-in-two-parts\"")) << tool.out();

        // Truncated, then deleted; segment 1 replaced by another file.
        fs::resize_file(two, 100);
        // Waiting here keeps the deletion from overtaking the truncation; a file already gone
        // could not be reported as truncated.
        ASSERT_TRUE(tool.waitForErr("\"file\":\"" + two.string() + "\",\"event\":\"truncated\",\"size\":100}")) << tool.err();
        fs::remove(two);
        ASSERT_TRUE(tool.waitForErr("\"file\":\"" + two.string() + "\",\"event\":\"deleted\"")) << tool.err();
        SegmentWriter replacement;
        replacement.add(labelled("replacement"));
        const fs::path temporary = dir.path() / "replacement.tmp";
        // The file is written under a name that is not a segment's and then renamed over segment
        // 1, so the tool never meets a half-written replacement.
        replacement.writeTo(temporary);
        fs::rename(temporary, one);
        ASSERT_TRUE(tool.waitForOut("\"label\":\"replacement\"")) << tool.out();
        ASSERT_TRUE(tool.waitForErr("\"file\":\"" + one.string() + "\",\"event\":\"replaced\"")) << tool.err();

        // A damaged append is reported once, and nothing after it is read.
        append(dir.path() / QueueDir::segmentName(3), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        ASSERT_TRUE(tool.waitForErr("bad-magic")) << tool.err();
        // The next message goes into segment 4 because segment 3 is no longer read past its
        // damage. Its row also shows that the tool carried on after the report.
        dir.write(4, [] { SegmentWriter s; s.add(labelled("after-damage")); return s; }());
        ASSERT_TRUE(tool.waitForOut("\"label\":\"after-damage\"")) << tool.out();

        const ToolResult r = tool.stop(mode.stopSignal);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<JsonValue> rows = followedRows(r.out);
        std::vector<std::string> labels;
        for (const JsonValue& row : rows) labels.push_back(row["label"].str());
        EXPECT_EQ(labels, (std::vector<std::string>{"appended", "new-file", "marker", "written-in-two-parts",
                                                    "replacement", "after-damage"}));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]["followed"].integer(), static_cast<std::int64_t>(i + 1));
            EXPECT_TRUE(rows[i]["readable"].boolean) << labels[i];
        }
        // at() throws if rows are too few, since the EXPECT on labels above does not stop the
        // test.
        EXPECT_EQ(rows.at(3)["body_length"].integer(), 5000);
        std::size_t badMagic = 0;
        // Counts every occurrence in the collected errors, so a report repeated on a later look at
        // the file would make this 2 or more.
        for (std::size_t at = r.err.find("bad-magic"); at != std::string::npos; at = r.err.find("bad-magic", at + 1)) ++badMagic;
        EXPECT_EQ(badMagic, 1u) << r.err;
    }
}

TEST(FollowTool, TextRowsShowTheFollowedNumberAndFiltersApply) {
    QueueDir dir;
    dir.write(1, [] { SegmentWriter s; s.add(labelled("keep-0")); s.add(labelled("dropped-0")); return s; }());
    BackgroundTool tool({"list", dir.str(), "-f", "--no-header", "--label", "keep*", "--interval", "0.05"});
    ASSERT_TRUE(tool.waitForOut("\"keep-0\"")) << tool.err();  // the listing is out: the queue has been scanned
    // Of the three messages two pass the filter, and they are numbered +1 and +2: a message the
    // filter drops uses up no number.
    dir.write(2, [] {
        SegmentWriter s;
        s.add(labelled("dropped"));
        s.add(labelled("keep-1"));
        s.add(labelled("keep-2"));
        return s;
    }());
    ASSERT_TRUE(tool.waitForOut("\"keep-2\"")) << tool.out();
    const fs::path two = dir.path() / QueueDir::segmentName(2);
    // Ten bytes is less than what was already read, so the file has shrunk below the place the
    // tool had reached.
    fs::resize_file(two, 10);
    ASSERT_TRUE(tool.waitForErr("tavorne: follow: " + two.string() + ": truncated to 10 bytes; followed from there\n"))
        << tool.err();
    fs::remove(two);
    ASSERT_TRUE(tool.waitForErr("tavorne: follow: " + two.string() + ": deleted; no longer followed\n")) << tool.err();
    const ToolResult r = tool.stop(SIGTERM);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> lines = linesOf(r.out);
    // One listed row and two followed rows; --no-header keeps a heading from being counted.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_TRUE(lines[0].starts_with("0 ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("+1 ")) << lines[1];
    EXPECT_NE(lines[1].find("\"keep-1\""), std::string::npos);
    EXPECT_TRUE(lines[2].starts_with("+2 ")) << lines[2];
}

TEST(FollowTool, IntervalNeedsFollowAndASensibleValue) {
    QueueDir dir;
    EXPECT_EQ(runTool({"list", dir.str(), "--interval", "1"}).err,
              "tavorne: list: --interval needs --follow (see 'tavorne list --help')\n");
    // Below the minimum, negative, not a number, and above the maximum. The values must be refused
    // before following starts, or runTool would wait for a tool that does not end by itself.
    for (const char* bad : {"0", "-1", "x", "5000"}) {
        const ToolResult r = runTool({"list", dir.str(), "-f", "--interval", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_EQ(r.err, std::string("tavorne: list: --interval must be a number of seconds from 0.01 to 3600, not '") + bad +
                             "' (see 'tavorne list --help')\n");
    }
}

}  // namespace
}  // namespace tavorne::tooltest
