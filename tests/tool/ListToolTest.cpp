// tavorne list: rows in index order with the positions TavPeek takes, paging, filters,
// unreadable frames and odd labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>

#include "ByteText.h"
#include "DisplayWidth.h"
#include "JsonValue.h"
#include "ListRecords.h"
#include "ToolQueues.h"
#include "ToolRunner.h"
#include "tavorne/tavorne.h"

namespace tavorne::tooltest {
namespace {

// The arrival numbers of `frames` in index order: higher priority first, arrival order
// within one priority.
std::vector<int> indexOrder(const std::vector<FrameSpec>& frames) {
    // Sorts arrival numbers rather than the frames, so a row's position p leads back to its frame
    // as frames[order[p]].
    std::vector<int> order(frames.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort has to be stable: frames of equal priority must keep the ascending numbers that
    // iota gave them. Priorities 1, 3, 3, 2 give the order 1, 2, 3, 0; an unstable sort could put
    // 2 before 1.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return frames[static_cast<std::size_t>(a)].priority > frames[static_cast<std::size_t>(b)].priority; });
    return order;
}

// The same queue is read twice, by the tool and through the library, and each row's position is
// handed to TavPeek as it stands. With 37 messages at 8 to a file there are five files, so
// positions must run on across file ends.
TEST(ListTool, PositionsAreTheNThatTavPeekTakes) {
    QueueDir dir;
    const std::vector<FrameSpec> frames = writeMixedQueue(dir, 37, 8);
    const std::vector<JsonValue> rows = listJson(dir.str());
    ASSERT_EQ(rows.size(), frames.size());

    // TavOpen hands back only a status, and the peeks below name no queue: they work on the one
    // opened here, until TavClose.
    ASSERT_EQ(TavOpen(dir.str().c_str()), 0);
    for (const JsonValue& row : rows) {
        PeekResult peek;
        // Without this the struct would hold whatever was on the stack; cleared, a field that the
        // call leaves alone reads as empty and fails its comparison.
        std::memset(&peek, 0, sizeof peek);
        const auto n = static_cast<std::int32_t>(row["position"].integer());
        ASSERT_EQ(TavPeek(n, 0, &peek, nullptr), TAV_OK);
        // The identifiers and the time are taken by length, 36 and 14 characters, so no terminator
        // is needed after them. The label and the body length are read up to their zero byte.
        EXPECT_EQ(row["first_id"].str(), std::string(peek.firstGuidText, 36));
        EXPECT_EQ(row["second_id"].str(), std::string(peek.secondGuidText, 36));
        EXPECT_EQ(row["time"].str(), std::string(peek.timeText, 14));
        EXPECT_EQ(row["label"].str(), std::string(peek.labelText));
        EXPECT_EQ(std::to_string(row["body_length"].integer()), std::string(peek.bodyLengthText));
    }
    // The 37 rows hold positions 0 to 36, so the row count itself is the first position past the
    // end. Only the status is looked at, so this struct need not be cleared.
    PeekResult past;
    EXPECT_EQ(TavPeek(static_cast<std::int32_t>(rows.size()), 0, &past, nullptr), QERR_END_OF_QUEUE);
    TavClose();
}

TEST(ListTool, RowsFollowIndexOrderWithEveryField) {
    QueueDir dir;
    const std::vector<FrameSpec> frames = writeMixedQueue(dir, 12, 5);
    const std::vector<JsonValue> rows = listJson(dir.str());
    const std::vector<int> order = indexOrder(frames);
    ASSERT_EQ(rows.size(), order.size());
    for (std::size_t p = 0; p < rows.size(); ++p) {
        // Row p belongs to the frame that arrived as number i. The file follows from i, not from
        // p: at five messages to a file, arrival number 7 gives 7 / 5 + 1 = 2, the second file,
        // wherever its priority puts the row.
        const int i = order[p];
        const FrameSpec& frame = frames[static_cast<std::size_t>(i)];
        const JsonValue& row = rows[p];
        EXPECT_EQ(row["v"].integer(), 1);
        EXPECT_EQ(row["record"].str(), "message");
        EXPECT_EQ(row["position"].integer(), static_cast<std::int64_t>(p));
        EXPECT_EQ(row["priority"].integer(), frame.priority);
        EXPECT_EQ(row["label"].str(), frame.label);
        EXPECT_EQ(row["timestamp"].integer(), frame.timestamp);
        EXPECT_EQ(row["body_length"].integer(), static_cast<std::int64_t>(frame.body.size()));
        EXPECT_EQ(row["segment"].integer(), i / 5 + 1);
        EXPECT_EQ(row["file"].str(), QueueDir::segmentName(i / 5 + 1));
        EXPECT_TRUE(row["readable"].boolean);
    }
}

TEST(ListTool, TextRowShowsTheColumnsInOrder) {
    QueueDir dir;
    SegmentWriter segment;
    FrameSpec f;
    f.priority = 4;
    // Sixteen different bytes, so that a swap within the text shows. The first four groups are
    // printed with their bytes reversed (a0 b1 c2 d3 becomes d3c2b1a0, c8 d9 becomes d9c8), and
    // the last six bytes in stored order.
    f.firstGuid = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0xa6, 0xb7, 0xc8, 0xd9, 0xea, 0xfb, 0x0c, 0x1d, 0x2e, 0x3f};
    f.secondGuid = tavorne::testing::makeGuid(0x40);
    f.timestamp = 0;
    f.label = "say \"hi\"";
    f.body = {1, 2, 3};
    // A plain frame goes in first, so the frame under test has a file offset and an index position
    // that differ from its arrival: it is added second but, with priority 4, is expected at
    // position 0.
    segment.add(FrameSpec{});
    const std::size_t offset = segment.add(f);
    dir.write(7, segment);

    const ToolResult r = runTool({"list", dir.str()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("POS")) << lines[0];
    const std::string& row = lines[1];
    std::vector<std::string> expected = {"0", "4", "d3c2b1a0-f5e4-b7a6-d9c8-eafb0c1d2e3f",
                                         "43424140-4544-4746-4948-4a4b4c4d4e4f", "19700101000000", "3",
                                         "\"say \\\"hi\\\"\"", "00000007.q", std::to_string(offset)};
    // Each search starts where the last match ended, which checks the order of the columns as well
    // as their presence. It also keeps short values apart: the length 3 would otherwise be found
    // inside the first identifier.
    std::size_t at = 0;
    for (const std::string& column : expected) {
        const std::size_t found = row.find(column, at);
        ASSERT_NE(found, std::string::npos) << column << " missing after column " << at << " in: " << row;
        at = found + column.size();
    }
    // Without the header line the output opens with the first row, whose position is 0.
    EXPECT_TRUE(runTool({"list", dir.str(), "--no-header"}).out.starts_with("0 "));
}

// One run of the paging test: args go after list DIR --json, and the positions printed are
// compared with these in order, so a reversed listing needs them in descending order.
struct PagingCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::int64_t> positions;  // empty with all = true: every position
};

// A listing without options gives the reference: expected positions, priorities and identifiers
// are looked up in it rather than worked out from the frames.
TEST(ListTool, PagingAndFiltersSelectTheRightPositions) {
    QueueDir dir;
    const std::vector<FrameSpec> frames = writeMixedQueue(dir, 20, 6);
    const std::vector<JsonValue> all = listJson(dir.str());
    ASSERT_EQ(all.size(), 20u);
    const auto where = [&](auto predicate) {
        std::vector<std::int64_t> out;
        for (const JsonValue& row : all) {
            if (predicate(row)) out.push_back(row["position"].integer());
        }
        return out;
    };
    const std::vector<std::int64_t> priority3 = where([](const JsonValue& r) { return r["priority"].integer() == 3; });
    // The cases below index this list up to [5], so a change in the priorities that the mixed
    // messages get must stop the test here.
    ASSERT_EQ(priority3.size(), 6u);
    // The full listing has row n at position n, so the identifiers of rows 9 and 14 must select
    // exactly the positions 9 and 14.
    const std::string someFirst = all[9]["first_id"].str();
    const std::string someSecond = all[14]["second_id"].str();

    // Filters come before --tail: priority 3 with a tail of 2 gives the last two of the six
    // matches. --from names a position in the whole queue, not a place among the matches, and with
    // --reverse the listing runs down from it: from 4 with limit 2 gives 4, 3.
    const std::vector<PagingCase> cases = {
        {"from and limit", {"--from", "3", "--limit", "2"}, {3, 4}},
        {"from near the end", {"--from", "18"}, {18, 19}},
        {"from past the end", {"--from", "25"}, {}},
        {"limit zero", {"--limit", "0"}, {}},
        {"tail", {"--tail", "3"}, {17, 18, 19}},
        {"tail longer than the queue", {"--tail", "50"}, positionsOf(all)},
        {"reverse with limit", {"--reverse", "--limit", "3"}, {19, 18, 17}},
        {"reverse from", {"--reverse", "--from", "4", "--limit", "2"}, {4, 3}},
        {"reverse tail: the last two of what --reverse shows", {"--reverse", "--tail", "2"}, {1, 0}},
        {"priority", {"--priority", "3"}, priority3},
        {"priority with tail", {"--priority", "3", "--tail", "2"}, {priority3[4], priority3[5]}},
        {"priority with from", {"--priority", "3", "--from", std::to_string(priority3[2])},
         {priority3[2], priority3[3], priority3[4], priority3[5]}},
        {"priority nobody has", {"--priority", "55"}, {}},
        {"first id", {"--id", someFirst}, {9}},
        {"second id in upper case", {"--id", [&] { std::string s = someSecond; for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c))); return s; }()}, {14}},
    };
    for (const PagingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // listJson also expects exit status 0, so a selection that matches nothing, such as --from
        // 25 of 20 rows, has to be a success with no rows.
        EXPECT_EQ(positionsOf(listJson(dir.str(), c.args)), c.positions);
    }
}

TEST(ListTool, AFrameThatCannotBeReadBackIsMarkedAndFailsStrict) {
    QueueDir dir;
    SegmentWriter segment;
    FrameSpec good = mixedMessage(0);
    FrameSpec shortFrame = mixedMessage(2);
    // With equal priorities the arrival order decides, which makes the damaged frame the second
    // row.
    shortFrame.priority = good.priority;
    shortFrame.length = 100;  // indexed by the scan, but below a message header
    segment.add(good);
    const std::size_t bad = segment.add(shortFrame);
    segment.addRaw(std::vector<std::uint8_t>(600, 0x55));  // the walk goes on inside the frame and stops there
    dir.write(1, segment);

    const ToolResult r = runTool({"list", dir.str(), "--json"});
    // An unreadable frame alone is no failure: it keeps its row, with the offset known from the
    // index and a null label, and the note about it goes to standard error.
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<JsonValue> rows = parseJsonLines(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0]["readable"].boolean);
    EXPECT_FALSE(rows[1]["readable"].boolean);
    EXPECT_TRUE(rows[1]["label"].isNull());
    EXPECT_EQ(rows[1]["offset"].integer(), static_cast<std::int64_t>(bad));
    // Standard error may carry other notes about the bytes after the frame, so the test looks for
    // one record with both this kind and this offset and ignores the rest.
    bool reported = false;
    for (const JsonValue& d : parseJsonLines(r.err)) {
        if (d["kind"].str() == "frame-too-short" && d["offset"].integer() == static_cast<std::int64_t>(bad)) reported = true;
    }
    EXPECT_TRUE(reported) << r.err;

    // The same queue with --strict turns the damage into exit status 1.
    const ToolResult strict = runTool({"list", dir.str(), "--strict"});
    EXPECT_EQ(strict.exitCode, 1);
}

TEST(ListTool, LabelsWithAnyBytesGiveValidJson) {
    QueueDir dir;
    SegmentWriter segment;
    // The flag utf8 tells which JSON form to expect: a valid label appears as it is with a null
    // label_base64, any other has its exact bytes in label_base64. The text form is stricter: the
    // C1 control c2 85 is valid UTF-8 and stays whole in JSON, but is escaped in the row.
    const struct {
        std::string label;
        std::string text;  // in the text row, quoted
        bool utf8;
    } labels[] = {
        {"quote \" backslash \\ tab \t newline \n", "\"quote \\\" backslash \\\\ tab \\t newline \\n\"", true},
        {"control \x01\x1f and delete \x7f", "\"control \\x01\\x1f and delete \\x7f\"", true},
        {"utf-8 \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6", "\"utf-8 \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6\"", true},
        {"c1 control \xc2\x85 stays escaped", "\"c1 control \\xc2\\x85 stays escaped\"", true},
        {"not utf-8 \xff\xfe \xc3 cut", "\"not utf-8 \\xff\\xfe \\xc3 cut\"", false},
        {"overlong \xc0\xaf and surrogate \xed\xa0\x80", "\"overlong \\xc0\\xaf and surrogate \\xed\\xa0\\x80\"", false},
        {"\xff", "\"\\xff\"", false},
        {"\xc3\xbf", "\"\xc3\xbf\"", true},  // the character U+00FF, not the byte ff
    };
    // The labels differ but the priority does not, so rows come in table order and rows[i] belongs
    // to labels[i].
    for (const auto& l : labels) {
        FrameSpec f;
        f.label = l.label;
        segment.add(f);
    }
    dir.write(1, segment);
    const std::vector<JsonValue> rows = listJson(dir.str());
    const std::vector<std::string> lines = linesOf(runTool({"list", dir.str(), "--no-header"}).out);
    ASSERT_EQ(rows.size(), std::size(labels));
    ASSERT_EQ(lines.size(), std::size(labels));  // a newline in a label does not break a row
    std::set<std::string> records;
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        SCOPED_TRACE(i);
        const JsonValue& row = rows[i];
        if (labels[i].utf8) {
            EXPECT_EQ(row["label"].str(), labels[i].label);
            EXPECT_TRUE(row["label_base64"].isNull());
        } else {
            // The exact bytes, beside a label text that stays valid JSON.
            EXPECT_EQ(row["label_base64"].str(), cli::base64(reinterpret_cast<const unsigned char*>(labels[i].label.data()),
                                                             labels[i].label.size()));
        }
        // Whole when it fits its column of 24; else cut there with an ellipsis, never
        // inside an escape or a character.
        const std::string shown = cli::displayWidth(labels[i].text) <= 24 ? labels[i].text
                                                                            : cli::fitToWidth(labels[i].text, 24);
        // The two spaces before and the one after pin both ends of the column, so a label shown
        // longer than expected does not match.
        EXPECT_NE(lines[i].find("  " + shown + " "), std::string::npos) << lines[i];
        // The key joins both JSON fields, with a dash for a null. The byte ff and the character
        // U+00FF, for example, must differ in at least one of them.
        records.insert(row["label"].str() + "|" + (row["label_base64"].isNull() ? "-" : row["label_base64"].str()));
    }
    EXPECT_EQ(records.size(), std::size(labels)) << "no two labels give the same JSON";
}

// A queue without messages is no error: the JSON listing has neither a header nor a closing
// record, so both streams stay empty.
TEST(ListTool, EmptyQueueListsNothing) {
    QueueDir dir;
    const ToolResult r = runTool({"list", dir.str(), "--json"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tavorne::tooltest
