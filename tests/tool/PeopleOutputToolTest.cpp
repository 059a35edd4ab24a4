// Output for people and for monitoring: --human sizes, columns aligned by display
// width with long labels cut, the ISO time column's width, stats --format openmetrics,
// and the small frictions (a malformed --label, a cut-off frame reported once, the
// sample writer's --append, a failed write that says why, progress only on a terminal).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "Console.h"
#include "DisplayWidth.h"
#include "HumanSize.h"
#include "JsonValue.h"
#include "ListRecords.h"
#include "Progress.h"
#include "ToolQueues.h"
#include "ToolRunner.h"
#include "support/FileHandle.h"

namespace tavorne::tooltest {
namespace {

TEST(HumanSizes, PowersOf1024WithOneDecimal) {
    // The unit has to be settled after rounding: 1048575 / 1024 is 1023.999, which would round to
    // 1024.0 KiB and so moves up to 1.0 MiB. Sizes below 1024 are printed without a decimal,
    // INT64_MAX is the largest input there is, and a negative size keeps its sign in front of the
    // scaled amount.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1075, "1.0 KiB"},                       // 1.0498: rounded down
        {1076, "1.1 KiB"},                       // 1.0508: rounded up
        {1048575, "1.0 MiB"},                    // would read 1024.0 KiB
        {1048576 * 20, "20.0 MiB"},
        {std::int64_t{1} << 30, "1.0 GiB"},
        {(std::int64_t{5} << 30) / 2, "2.5 GiB"},
        {std::int64_t{1} << 40, "1.0 TiB"},
        {INT64_MAX, "8.0 EiB"},
        {-2048, "-2.0 KiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(cli::humanBytes(bytes), text) << bytes;
    // With the second argument false the text is the bare number, without a unit.
    EXPECT_EQ(cli::sizeText(1536, false), "1536");
}

// Widths are counted in terminal columns, not bytes or characters: a wide character takes two
// columns, a combining mark none. Cuts must respect the same units.
TEST(DisplayWidths, CharactersEscapesAndCuts) {
    EXPECT_EQ(cli::displayWidth("\"order\""), 7u);
    EXPECT_EQ(cli::displayWidth("\xc3\xa9t\xc3\xa9"), 3u);               // été
    EXPECT_EQ(cli::displayWidth("\xe6\x97\xa5\xe6\x9c\xac"), 4u);        // 日本: wide
    EXPECT_EQ(cli::displayWidth("e\xcc\x81"), 1u);                       // e and a combining acute
    EXPECT_EQ(cli::displayWidth("\xf0\x9f\x93\xa6"), 2u);                // an emoji
    // This is the escaped text, a backslash and three more characters, as a control byte appears
    // in a row; the escape byte itself is not in the string.
    EXPECT_EQ(cli::displayWidth("\\x1b"), 4u);
    EXPECT_EQ(cli::fitToWidth("short", 24), "short");
    // The ellipsis takes one column of the limit: 4 letters and the ellipsis fill the 5.
    EXPECT_EQ(cli::fitToWidth("abcdefgh", 5), "abcd\xe2\x80\xa6");
    // Never inside an escape, a character or before its combining mark.
    EXPECT_EQ(cli::fitToWidth("ab\\x1bcdef", 5), "ab\xe2\x80\xa6");
    // The letter and the first wide character would fill all 3 columns and leave no room for the
    // ellipsis. The cut therefore falls before that character, and the result is only 2 columns
    // wide.
    EXPECT_EQ(cli::fitToWidth("a\xe6\x97\xa5\xe6\x9c\xac", 3), "a\xe2\x80\xa6");
    // The accented e is one column made of two characters. Cutting between them would drop the
    // accent, so both stay: three columns of letters and one for the ellipsis.
    EXPECT_EQ(cli::fitToWidth("abe\xcc\x81xyz", 4), "abe\xcc\x81\xe2\x80\xa6");
    // Four wide characters need 8 columns. The limits 1, 2 and 3 are too small for them, down to
    // one with no room for even a single wide character, and 10 leaves space to spare; in no case
    // may the result be wider than its limit.
    for (const std::size_t columns : {1u, 2u, 3u, 10u}) {
        EXPECT_LE(cli::displayWidth(cli::fitToWidth("\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac", columns)), columns);
    }
}

// The display column at which `needle` starts in `line`.
std::size_t columnOf(const std::string& line, const std::string& needle) {
    // Measures the text in front of the match instead of using its byte index: two wide characters
    // take 6 bytes but 4 columns. When nothing is found the failure is recorded, and the width of
    // the whole line is returned, so the caller goes on.
    const std::size_t at = line.find(needle);
    EXPECT_NE(at, std::string::npos) << line;
    return cli::displayWidth(line.substr(0, at));
}

TEST(ListColumns, AlignedByDisplayWidthAndLongLabelsCutInTextOnly) {
    QueueDir dir;
    SegmentWriter segment;
    // The labels mix one-column, wide and escaped characters, and two of them are too long. The
    // last has 12 wide characters, 24 columns, which fit only without the two quotes.
    const std::string labels[] = {"plain", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                                  "esc \x1b[0m", "a label that is far longer than its column of twenty-four",
                                  "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"
                                  "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"};
    for (const std::string& l : labels) {
        FrameSpec f;
        f.label = l;
        f.body = {1, 2, 3};
        segment.add(f);
    }
    dir.write(1, segment);
    const ToolResult r = runTool({"list", dir.str()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), std::size(labels) + 1);
    // The header sets the column that each row below has to meet, so a change of the column widths
    // needs no new number here.
    const std::size_t segmentColumn = columnOf(lines[0], "SEGMENT");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(columnOf(lines[i], "00000001.q"), segmentColumn);
    }
    EXPECT_NE(lines[5].find("\"a label that is far lo\xe2\x80\xa6  00000001.q"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[5].find("twenty-four"), std::string::npos);
    // JSON keeps every label whole.
    const std::vector<JsonValue> rows = listJson(dir.str());
    ASSERT_EQ(rows.size(), std::size(labels));
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["label"].str(), labels[i]);
}

TEST(ListColumns, HumanLengthsAndTheIsoColumnAsWideAsItsTexts) {
    QueueDir dir;
    SegmentWriter segment;
    // One size for each unit that the rows should show: 5 stays in bytes, 1536 is 1.5 KiB, and 3
    // << 20 is 3.0 MiB.
    for (const std::size_t size : {std::size_t{5}, std::size_t{1536}, std::size_t{3} << 20}) {
        FrameSpec f;
        f.label = "m";
        f.timestamp = kBaseTime;
        f.body.assign(size, 7);
        segment.add(f);
    }
    dir.write(1, segment);
    const std::vector<std::string> human = linesOf(runTool({"list", dir.str(), "--human"}).out);
    ASSERT_EQ(human.size(), 4u);
    // The spaces in the expected texts are part of the check: each length is right-aligned to 10
    // characters, whatever its unit.
    EXPECT_NE(human[1].find("       5 B  \"m\""), std::string::npos) << human[1];
    EXPECT_NE(human[2].find("   1.5 KiB  \"m\""), std::string::npos) << human[2];
    EXPECT_NE(human[3].find("   3.0 MiB  \"m\""), std::string::npos) << human[3];
    EXPECT_EQ(linesOf(runTool({"list", dir.str()}).out)[2].find("KiB"), std::string::npos);
    // JSON is for programs, so --human must leave body_length as the exact number there.
    EXPECT_EQ(listJson(dir.str(), {"--human"})[1]["body_length"].integer(), 1536);

    // "TIME" and its texts, then two spaces and the right-aligned length.
    const struct {
        // A POSIX TZ value counts westwards, so its sign is the reverse of the printed one: XST-2
        // is two hours ahead of UTC and moves 22:13:20 to 00:13:20 of the next day. MMT+0:44:30 is
        // behind UTC and gives 21:28:50, with seconds in the offset. The texts are from 14 to 28
        // characters long, which is what the column's width has to follow.
        Environment env;
        std::vector<std::string> args;
        std::string time;
    } cases[] = {
        {{}, {"--time-format", "iso"}, "2023-11-14T22:13:20Z"},                    // TZ=UTC
        {{}, {"--time-format", "iso", "--utc"}, "2023-11-14T22:13:20Z"},
        {{{"TZ", "XST-2"}}, {"--time-format", "iso"}, "2023-11-15T00:13:20+02:00"},
        {{{"TZ", "MMT+0:44:30"}}, {"--time-format", "iso"}, "2023-11-14T21:28:50-00:44:30"},
        {{}, {}, "20231114221320"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        std::vector<std::string> args = {"list", dir.str()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::vector<std::string> lines = linesOf(runTool(args, c.env).out);
        ASSERT_EQ(lines.size(), 4u);
        const std::size_t time = columnOf(lines[0], "TIME");
        EXPECT_EQ(columnOf(lines[1], c.time), time);
        // The header's LENGTH ends where the lengths end: the column is the texts' width.
        EXPECT_EQ(lines[0].find("LENGTH") + 6, lines[1].find(" 5  \"m\"") + 2);
        // The display column serves as a byte index here, which holds because the row is plain
        // ASCII up to this point. Two spaces separate the columns; the next eight belong to the
        // right-aligned length, whose only digit is at its far end.
        EXPECT_EQ(lines[1].substr(time + c.time.size(), 2), "  ");
        EXPECT_EQ(lines[1].substr(time + c.time.size() + 2, 8), "        ");  // padding, no gap
    }
}

TEST(HumanSizes, StatsSegmentsCheckAndTheSampleWriter) {
    QueueDir dir;
    SegmentWriter segment;
    for (int i = 0; i < 3; ++i) {
        FrameSpec f = mixedMessage(i);
        // Bodies of 2000 bytes bring the file and its live frames above 1024 bytes, so their sizes
        // appear in KiB with a decimal, while the single hidden frame stays small enough to be
        // given in B.
        f.body.assign(2000, 1);
        segment.add(f);
    }
    // Damage at the end: the frame's magic is wrong, and one more frame hides behind it.
    const std::size_t bad = segment.add(mixedMessage(3));
    segment.add(mixedMessage(4));
    // Patched in memory after both frames were added and before the file is written. The walk
    // loses its way at the fourth frame, so three messages stay live and the fifth counts as
    // hidden.
    segment.setU32(SegmentWriter::magicAt(bad), 0x12345678u);
    dir.write(1, segment);
    const ToolResult stats = runTool({"stats", dir.str(), "--human", "-q"});
    EXPECT_NE(stats.out.find("\nbytes           "), std::string::npos) << stats.out;
    // The exact sizes depend on the frame layout, so the patterns fix only the form: one decimal
    // and KiB for the large figures, and a plain 0 B for the removed frames, of which there are
    // none.
    EXPECT_TRUE(std::regex_search(stats.out, std::regex("\nbytes +[0-9]+\\.[0-9] KiB \\(live frames [0-9]+\\.[0-9] KiB, "
                                                        "removed frames 0 B\\)\n")))
        << stats.out;
    EXPECT_TRUE(std::regex_search(stats.out, std::regex("\nhidden +1 messages in 1 frames, [0-9]+ B, behind damage\n")))
        << stats.out;
    EXPECT_TRUE(std::regex_search(stats.out, std::regex("00000001\\.q +3 +0 +[0-9]+\\.[0-9] KiB ")));
    const ToolResult segments = runTool({"segments", dir.str(), "--human"});
    EXPECT_TRUE(std::regex_search(segments.out, std::regex("00000001\\.q +[0-9]+\\.[0-9] KiB +3 +0 "))) << segments.out;
    // The check prints the hidden bytes twice, beside the damage and in its closing total, and
    // --human has to reach both places.
    const ToolResult check = runTool({"check", dir.str(), "--human"});
    EXPECT_TRUE(std::regex_search(check.out, std::regex("hidden behind it: 1 frame\\(s\\), 1 message\\(s\\), [0-9]+ B\n")))
        << check.out;
    EXPECT_TRUE(std::regex_search(check.out, std::regex("\nhidden: 1 message\\(s\\) in 1 frame\\(s\\), [0-9]+ B, behind")))
        << check.out;
    // Without --human: the numbers as before.
    EXPECT_TRUE(std::regex_search(runTool({"check", dir.str()}).out, std::regex("1 message\\(s\\), [0-9]+ bytes\n")));

    // The body size range 1000:1000 leaves no choice, so the total can be foretold: 100 frames of
    // 1569 bytes are 156900 bytes, and 156900 / 1024 is 153.22, shown as 153.2 KiB.
    QueueDir written;
    const ToolResult sample =
        runSampleQueue({"--messages", "100", "--body-size", "1000:1000", "--human", (written.path() / "q").string()});
    EXPECT_EQ(sample.exitCode, 0) << sample.err;
    EXPECT_NE(sample.out.find(", 153.2 KiB\n"), std::string::npos) << sample.out;  // 100 * 1569 bytes
}

// The samples of an OpenMetrics text: name{labels} -> value; and its family lines.
struct Metrics {
    // The key is the whole text of name and labels, so a lookup has to give the labels in the
    // order in which they were printed.
    std::map<std::string, std::int64_t> samples;
    std::set<std::string> families;
};

// Reads the text strictly: each line before the last must match one of three forms as a whole, and
// a blank line or a value with a decimal point is a failure. The checks are EXPECT and not ASSERT,
// since googletest allows ASSERT only in functions that return nothing.
Metrics parseMetrics(const std::string& text) {
    Metrics m;
    const std::regex sample("^([a-z_]+)\\{([^}]*)\\} (-?[0-9]+)$");
    const std::regex type("^# TYPE ([a-z_]+) gauge$");
    const std::regex other("^# (HELP|UNIT) ([a-z_]+) .+$");
    const std::vector<std::string> lines = linesOf(text);
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "# EOF");
    EXPECT_TRUE(text.ends_with("# EOF\n"));
    // Stops one line early, because the closing # EOF was checked above and matches none of the
    // three forms.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        std::smatch match;
        if (std::regex_match(lines[i], match, sample)) {
            // Families are entered when their TYPE line is met, so this lookup also proves the
            // order: the TYPE line has to come before the first sample of its family.
            EXPECT_TRUE(m.families.count(match[1].str())) << "a sample before its TYPE: " << lines[i];
            m.samples[match[1].str() + "{" + match[2].str() + "}"] = std::stoll(match[3].str());
        } else if (std::regex_match(lines[i], match, type)) {
            // insert tells whether the name was new; a second TYPE line for one family is an error
            // in this format.
            EXPECT_TRUE(m.families.insert(match[1].str()).second) << "a family twice: " << lines[i];
        } else {
            EXPECT_TRUE(std::regex_match(lines[i], other)) << lines[i];
        }
    }
    return m;
}

TEST(StatsOpenMetrics, TheDocumentedNamesWithTheFiguresOfStatsJson) {
    QueueDir dir;
    writeMixedQueue(dir, 12, 5);
    // Three frames, the middle one with a wrong magic: the first stays live, the second is the one
    // damage, and the third is hidden behind it. This gives the damage and hidden figures below
    // something other than zero to show.
    SegmentWriter damaged;
    damaged.add(mixedMessage(20));
    const std::size_t bad = damaged.add(mixedMessage(21));
    damaged.add(mixedMessage(22));
    damaged.setU32(SegmentWriter::magicAt(bad), 0x12345678u);
    dir.write(7, damaged);
    const ToolResult r = runTool({"stats", dir.str(), "--format", "openmetrics", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Metrics m = parseMetrics(r.out);
    // The sets are compared as a whole, so a new metric fails the test until it is listed here,
    // just as a missing one does.
    const std::set<std::string> documented = {
        "tavorne_messages", "tavorne_priority_messages", "tavorne_priority_bytes", "tavorne_segment_messages",
        "tavorne_segment_bytes", "tavorne_segment_removed_frames", "tavorne_segment_damages",
        "tavorne_segment_hidden_messages", "tavorne_segment_files", "tavorne_bytes", "tavorne_live_bytes",
        "tavorne_removed_bytes", "tavorne_removed_frames", "tavorne_damages", "tavorne_hidden_messages",
        "tavorne_hidden_frames", "tavorne_hidden_bytes", "tavorne_oldest_message_timestamp_seconds",
        "tavorne_newest_message_timestamp_seconds", "tavorne_oldest_message_age_seconds",
        "tavorne_newest_message_age_seconds"};
    EXPECT_EQ(m.families, documented);

    const std::vector<JsonValue> json = parseJsonLines(runTool({"stats", dir.str(), "--json", "-q"}).out);
    // The queue's totals are the first record; the records per priority and per segment are picked
    // out of the same output further down.
    const JsonValue& s = json.at(0);
    // The label value as the format escapes it (a Windows path has backslashes).
    std::string queueLabel;
    for (const char c : dir.str()) {
        if (c == '\\' || c == '"') queueLabel += '\\';
        queueLabel += c;
    }
    const std::string q = "queue=\"" + queueLabel + "\"";
    // Builds the key as it was printed: the queue label first, then a comma and the extra label,
    // as in name{queue="...",priority="3"}. A missing sample is reported and gives -1, so that the
    // remaining figures are still compared.
    const auto at = [&](const std::string& name, const std::string& extra = {}) {
        const auto it = m.samples.find(name + "{" + q + (extra.empty() ? "" : "," + extra) + "}");
        EXPECT_NE(it, m.samples.end()) << name << " " << extra;
        return it == m.samples.end() ? std::int64_t{-1} : it->second;
    };
    EXPECT_EQ(at("tavorne_messages"), s["messages"].integer());
    EXPECT_EQ(at("tavorne_bytes"), s["bytes"].integer());
    EXPECT_EQ(at("tavorne_live_bytes"), s["live_bytes"].integer());
    EXPECT_EQ(at("tavorne_removed_frames"), s["removed"].integer());
    // Twelve messages at five to a file make three files, and the damaged one, numbered 7, is the
    // fourth. Files are counted, so the gap in the numbers does not matter.
    EXPECT_EQ(at("tavorne_segment_files"), 4);
    EXPECT_EQ(at("tavorne_damages"), 1);
    EXPECT_EQ(at("tavorne_hidden_messages"), 1);
    EXPECT_EQ(at("tavorne_hidden_bytes"), s["hidden_bytes"].integer());
    EXPECT_EQ(at("tavorne_oldest_message_timestamp_seconds"), s["oldest_timestamp"].integer());
    EXPECT_EQ(at("tavorne_newest_message_timestamp_seconds"), s["newest_timestamp"].integer());
    // The clock is read after the tool has run, so the age the tool printed cannot be greater than
    // the one worked out here. It may be smaller by the time that passed between, for which the
    // lower bound allows 60 seconds.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    const std::int64_t age = at("tavorne_oldest_message_age_seconds");
    EXPECT_GE(age, now - s["oldest_timestamp"].integer() - 60);
    EXPECT_LE(age, now - s["oldest_timestamp"].integer());
    // The sums guard against a priority that is missing from both outputs: comparing sample with
    // record alone would not notice it, but the totals would no longer add up.
    std::int64_t perPriority = 0, priorityBytes = 0;
    for (const JsonValue& p : json) {
        if (p["record"].str() != "priority") continue;
        const std::string label = "priority=\"" + std::to_string(p["priority"].integer()) + "\"";
        EXPECT_EQ(at("tavorne_priority_messages", label), p["messages"].integer());
        perPriority += at("tavorne_priority_messages", label);
        priorityBytes += at("tavorne_priority_bytes", label);
    }
    EXPECT_EQ(perPriority, s["messages"].integer());
    EXPECT_EQ(priorityBytes, s["live_bytes"].integer());
    for (const JsonValue& seg : json) {
        if (seg["record"].str() != "segment_stats") continue;
        const std::string label = "segment=\"" + seg["name"].str() + "\"";
        EXPECT_EQ(at("tavorne_segment_messages", label), seg["messages"].integer());
        EXPECT_EQ(at("tavorne_segment_bytes", label), seg["bytes"].integer());
        EXPECT_EQ(at("tavorne_segment_damages", label), seg["damages"].integer());
        EXPECT_EQ(at("tavorne_segment_hidden_messages", label), seg["hidden_messages"].integer());
    }
}

// An empty queue shows which samples remain when there is nothing to measure, and its path holds
// the characters that a label value must escape.
TEST(StatsOpenMetrics, AnEmptyQueueAnEscapedPathAndTheFormats) {
    QueueDir parent;
#ifdef _WIN32
    const std::filesystem::path odd = parent.path() / "a queue here";  // no quotes in Windows names
#else
    // Outside Windows a backslash is an ordinary character in a file name, so one path can test
    // both escapes.
    const std::filesystem::path odd = parent.path() / "a \"queue\" \\ here";
#endif
    std::filesystem::create_directory(odd);
    const ToolResult r = runTool({"stats", odd.string(), "--format", "openmetrics"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Metrics m = parseMetrics(r.out);
    std::string escaped;
    for (const char c : odd.string()) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    const std::string label = "queue=\"" + escaped + "\"";
    // The count is given as 0 rather than left out, so a reader of the metrics can tell an empty
    // queue from a missing one.
    EXPECT_EQ(m.samples.at("tavorne_messages{" + label + "}"), 0);
    // No message, no time: the families are there without a sample.
    EXPECT_EQ(m.families.count("tavorne_oldest_message_age_seconds"), 1u);
    // The search covers the whole key, labels included, so the queue's path must not contain this
    // text either.
    for (const auto& [name, value] : m.samples) EXPECT_EQ(name.find("_seconds"), std::string::npos) << name;

    // The long form and the short one have to give the same bytes. A format that does not exist,
    // or two that contradict each other, is a usage error with exit status 2.
    EXPECT_EQ(runTool({"stats", odd.string(), "--format", "json"}).out, runTool({"stats", odd.string(), "--json"}).out);
    EXPECT_EQ(runTool({"stats", odd.string(), "--format", "text"}).out, runTool({"stats", odd.string()}).out);
    EXPECT_EQ(runTool({"stats", odd.string(), "--format", "yaml"}).exitCode, 2);
    EXPECT_EQ(runTool({"stats", odd.string(), "--format", "openmetrics", "--json"}).exitCode, 2);
}

TEST(ToolFrictions, AMalformedLabelPatternIsAUsageError) {
    QueueDir dir;
    writeMixedQueue(dir, 3, 3);
    // Three ways to be malformed: a bracket that opens at the very end, a set that is never
    // closed, and a final backslash with nothing left to escape.
    for (const char* pattern : {"[", "msg-[0-9", "msg\\"}) {
        for (const char* command : {"list", "export"}) {
            SCOPED_TRACE(std::string(command) + " " + pattern);
            std::vector<std::string> args = {command, dir.str()};
            // Export takes a destination as well; without it the usage error could come from the
            // missing argument instead of the pattern.
            if (std::string(command) == "export") args.push_back((dir.path() / "out").string());
            args.insert(args.end(), {"--label", pattern});
            const ToolResult r = runTool(args);
            EXPECT_EQ(r.exitCode, 2);
            // The pattern has to be refused before the first row is printed.
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("--label '" + std::string(pattern) + "' is not a pattern"), std::string::npos) << r.err;
        }
    }
    // Sound patterns with brackets still work: a literal '[' and a set with ']' first.
    EXPECT_EQ(listJson(dir.str(), {"--label", "msg-[]0-1]"}).size(), 2u);
    // A pattern for labels that begin with a bracket is sound, though none of the three messages
    // has such a label: no match means no rows and exit status 0, not a usage error.
    EXPECT_EQ(listJson(dir.str(), {"--label", "\\[*"}).size(), 0u);
    EXPECT_EQ(runTool({"list", dir.str(), "--label", "\\["}).exitCode, 0);
}

TEST(ToolFrictions, ACutOffFrameIsOneFinding) {
    // The frame's body starts 569 bytes (9 + 560) after the frame does. Keeping 109 bytes cuts the
    // frame before its body, while keeping 572 leaves the part before the body whole, with 3 bytes
    // of body after it. The two cuts are reported as different kinds.
    for (const std::size_t keep : {std::size_t{9 + 100}, std::size_t{9 + 560 + 3}}) {
        SCOPED_TRACE(keep);
        QueueDir dir;
        SegmentWriter segment;
        segment.add(mixedMessage(1));
        const std::size_t at = segment.add(mixedMessage(2));  // a body of more than 3 bytes
        segment.truncateTo(at + keep);
        dir.write(1, segment);
        const ToolResult r = runTool({"check", dir.str(), "--json"});
        EXPECT_EQ(r.exitCode, 1);
        const std::vector<JsonValue> records = parseJsonLines(r.out);
        // Two records are one finding and the closing summary; a cut reported both as a bad frame
        // and as bytes left over would make three.
        ASSERT_EQ(records.size(), 2u) << r.out;
        EXPECT_EQ(records[0]["offset"].integer(), static_cast<std::int64_t>(at));
        EXPECT_EQ(records[0]["kind"].str(), keep < 569 ? "unreadable-frame" : "body-beyond-end");
        EXPECT_EQ(records[1]["damages"].integer(), 1);
        // Stats must arrive at the same count as check, so the two commands cannot disagree about
        // one cut.
        EXPECT_NE(runTool({"stats", dir.str(), "--json", "-q"}).out.find("\"damages\":1,"), std::string::npos);
    }
}

TEST(ToolFrictions, TheSampleWriterAppendsAfterTheLastSegmentAndWarnsOfEmptySegments) {
    QueueDir parent;
    const std::string q = (parent.path() / "q").string();
    ASSERT_EQ(runSampleQueue({"--messages", "10", "--segments", "2", q}).exitCode, 0);
    // Without --append a directory that already holds a queue is refused, and the message has to
    // name the option that would allow it.
    const ToolResult refused = runSampleQueue({"--messages", "3", q});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--append"), std::string::npos);
    // Three messages cannot fill five files, so the writer makes three with one message each.
    // Numbering goes on after the existing 2, which gives files 3 to 5, and the warning explains
    // the smaller number.
    const ToolResult more = runSampleQueue({"--messages", "3", "--segments", "5", "--append", q});
    EXPECT_EQ(more.exitCode, 0) << more.err;
    EXPECT_NE(more.out.find("3 segment files (00000003.q on), 3 messages"), std::string::npos) << more.out;
    EXPECT_NE(more.err.find("warning: --segments 5 is more than the 3 message(s)"), std::string::npos) << more.err;
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(q)) files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"00000001.q", "00000002.q", "00000003.q", "00000004.q", "00000005.q"}));
    const std::vector<JsonValue> rows = listJson(q);
    EXPECT_EQ(rows.size(), 13u);
    // A set drops repeats, so 13 entries from 10 old and 3 new messages mean that the second run
    // did not start its identifiers over again.
    std::set<std::string> ids;
    for (const JsonValue& row : rows) ids.insert(row["first_id"].str());
    EXPECT_EQ(ids.size(), 13u) << "the appended files repeat no id";
    EXPECT_EQ(runSampleQueue({"q", "--append"}).exitCode, 2);  // --append needs --messages
    // The whole of standard error is compared, so the warning has to be the only thing written
    // there.
    EXPECT_EQ(runSampleQueue({"--messages", "1", "--segments", "2", (parent.path() / "one").string()}).err,
              "tavorne-sample-queue: warning: --segments 2 is more than the 1 message(s): 1 segment file(s) "
              "written, one message in each\n");
}

TEST(ToolFrictions, AFailedWriteSaysWhy) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full on Windows";
#endif
    // Writes to this device fail as on a full disk, which needs neither a real full disk nor
    // special rights.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    QueueDir dir;
    SegmentWriter segment;
    FrameSpec f = mixedMessage(0);
    f.body.assign(200000, 'x');
    segment.add(f);
    dir.write(1, segment);
    // One output is a body of 200000 bytes, the other a header and one short row. The failure must
    // be reported for both, including the one small enough to sit in a buffer until the end.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"body", dir.str(), "0"}, std::vector<std::string>{"list", dir.str()}}) {
        SCOPED_TRACE(args[0]);
        // With exec the tool takes the shell's place, so the exit status is its own. Only standard
        // output goes to the device; the message on standard error is still captured. The single
        // quotes keep a path with spaces in one piece.
        const std::string line = "exec '" + std::string(TAVORNE_TOOL_PATH) + "' " + args[0] + " '" + args[1] + "'" +
                                 (args.size() > 2 ? " " + args[2] : "") + " > /dev/full";
        const ToolResult r = runProgram("/bin/sh", {"-c", line});
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_EQ(r.err, "tavorne: " + args[0] + ": cannot write the output: No space left on device\n");
    }
}

// Whether the stream is a terminal is told to the console by a flag, so a temporary file can play
// the terminal and its bytes can be read back.
TEST(ProgressLine, OnlyOnATerminalAfterASecondAndErasedAtTheEnd) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        cli::Console console{stdout, err, terminal, false};
        {
            // The object lives in a block of its own, so anything its destructor writes is in the
            // file before it is read.
            cli::Progress progress(console, "export", "messages", -1);
            for (int i = 0; i < 1000; ++i) progress.advance();  // within the first second
            std::fflush(err);
            EXPECT_EQ(std::ftell(err), 0);
            // Passes the one second for which the line is held back. The earlier 1000 steps must
            // have written nothing, and those that follow bring the line up.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            for (int i = 0; i < 1000; ++i) progress.advance();
            progress.finish();
            progress.advance(100000);  // nothing after finish
        }
        // Going back to the start is needed twice over: to read from the first byte, and because C
        // requires a repositioning or a flush between writing to a stream and reading from it.
        std::rewind(err);
        char text[4096] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, err);
        std::fclose(err);
        if (!terminal) {
            EXPECT_EQ(n, 0u);
        } else {
            const std::string shown(text, n);
            // The line starts with a carriage return, so each drawing covers the one before, and
            // ends with the sequence that clears the rest of the row. A last return and clear
            // leave the row empty for what is printed next.
            EXPECT_TRUE(shown.starts_with("\rtavorne: export: ")) << shown;
            EXPECT_NE(shown.find(" messages\x1b[K"), std::string::npos) << shown;
            EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;
            EXPECT_EQ(shown.find("101000"), std::string::npos);
        }
    }
    // A list whose rows go to the same terminal shows none.
    std::FILE* err = std::tmpfile();
    // Both streams are marked as terminals here, and the last argument below is set as well;
    // together they have to switch the line off from the start, without waiting for the delay.
    cli::Console both{stdout, err, true, true};
    {
        cli::Progress progress(both, "list", "messages", -1, true);
        EXPECT_FALSE(progress.enabled());
    }
    std::fclose(err);
}

// recover's copy, per file: the first file's write is held for more than the progress
// line's delay, so the line shows the files done at the next file, and is erased
// before the summary. Records going to the same terminal (--json here) leave it off.
TEST(ProgressLine, RecoverShowsTheFilesCopied) {
    QueueDir dir;
    // Twelve messages at three to a file make four files, so the line drawn after the first one
    // reads 1 of 4, or 25%.
    writeMixedQueue(dir, 12, 3);
    // Being static, the flag can be used by a lambda that captures nothing and outlives each call
    // of it. It has to be reset before each run, or the second run would not be slowed.
    static bool held;
    const FileFaultHook slowFirstWrite = [](FileOp op, void*) {
        if (op == FileOp::Write && !held) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        }
        // The hook only delays: it answers false each time, and the run must still end with exit
        // status 0.
        return false;
    };
    QueueDir outParent;
    held = false;
    // The hook is set in this process, so the tool has to run in this process too. It is taken out
    // straight after the run, before the checks, so that later file writes are not affected.
    setFileFaultHook(slowFirstWrite, nullptr);
    const ToolResult r = runToolInProcess({"recover", dir.str(), (outParent.path() / "o").string()}, true);
    setFileFaultHook(nullptr, nullptr);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The first thing on standard error is the line for one finished file: the copy of the first
    // was held for 1200 ms, longer than the delay, so the next file draws it.
    EXPECT_TRUE(r.err.starts_with("\rtavorne: recover: 1 of 4 segment files (25%)\x1b[K")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << r.err;
    EXPECT_NE(r.out.find("recovered: 12 message(s)"), std::string::npos) << r.out;

    // Without a terminal: none.
    held = false;
    // The same delay is used again. With a fast copy the line would be missing anyway, and the
    // test would not show that the missing terminal is the reason.
    setFileFaultHook(slowFirstWrite, nullptr);
    const ToolResult plain = runToolInProcess({"recover", dir.str(), (outParent.path() / "p").string()});
    setFileFaultHook(nullptr, nullptr);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
}

TEST(ProgressLine, NeverInAPipe) {
    QueueDir dir;
    writeMixedQueue(dir, 50, 10);
    // The export goes into the queue's own directory, so the commands after it also meet its
    // output there; recover gets a destination outside the queue.
    const std::string out = (dir.path() / "out").string();
    QueueDir outParent;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", dir.str(), out}, std::vector<std::string>{"list", dir.str()},
          std::vector<std::string>{"check", dir.str()},
          std::vector<std::string>{"recover", dir.str(), (outParent.path() / "copy").string()}}) {
        const ToolResult r = runTool(args);
        // A drawn line needs the carriage return and the escape sequence, so standard error
        // without either has had no progress line. Other notes there would be allowed.
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << args[0];
    }
}

}  // namespace
}  // namespace tavorne::tooltest
