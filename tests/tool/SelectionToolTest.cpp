// tavorne list: the filters --since, --until, --label, --body-contains combined with
// each other and with paging; and the time forms --utc / --time-format of every
// command that prints a time.
#include <gtest/gtest.h>

#include <functional>

#include "JsonValue.h"
#include "ListRecords.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

// Checks which messages list selects and how times are read and printed. For the filters, the
// whole queue is listed once without options, each case's predicate picks the rows it expects, and
// their positions are compared with what the tool gives for the real options. Further tests pin
// the order of --reverse and --tail with literal positions, and the errors for malformed times.
// The last test runs five commands in a zone two hours east of UTC and looks for the same instant
// in each output form.
struct FilterCase {
    const char* name;
    std::vector<std::string> args;
    // The predicates capture local helpers of the test by reference, so a case must not outlive
    // the test that builds it.
    std::function<bool(const JsonValue&)> keeps;  // over the rows of the whole listing
    bool reversed = false;
    // Zero means no cut, here and in firstRows.
    std::size_t lastRows = 0;   // with --tail: only the last rows kept, in the order shown
    std::size_t firstRows = 0;  // with --limit
};

TEST(ListSelection, FiltersCombineWithEachOtherAndWithPaging) {
    QueueDir dir;
    writeMixedQueue(dir, 24, 7);
    // This unfiltered listing is the reference for all the cases, so they rest on the tool
    // reporting label, priority, timestamp and position correctly.
    const std::vector<JsonValue> all = listJson(dir.str(), {});
    ASSERT_EQ(all.size(), 24u);
    const auto time = [](const JsonValue& r) { return r["timestamp"].integer(); };
    const auto label = [](const JsonValue& r) { return r["label"].str(); };
    // Built with append, not "@" + text: GCC 12 warns of a bound past the largest object
    // (-Wstringop-overflow) on that operator+ in an optimised build, wrongly.
    const std::string t10 = std::string("@").append(std::to_string(kBaseTime + 10));
    const std::string t1 = std::string("@").append(std::to_string(kBaseTime + 1));
    // kBaseTime + 10 is 2023-11-14 22:13:30 UTC.
    const std::vector<FilterCase> cases = {
        {"since in seconds", {"--since", t10}, [&](const JsonValue& r) { return time(r) >= kBaseTime + 10; }},
        {"until in ISO with Z, inclusive", {"--until", "2023-11-14T22:13:30Z"},
         [&](const JsonValue& r) { return time(r) <= kBaseTime + 10; }},
        {"since with an offset", {"--since", "2023-11-15T00:13:25+02:00"},
         [&](const JsonValue& r) { return time(r) >= kBaseTime + 5; }},
        {"since and until in the compact form", {"--since", "20231114221322", "--until", "20231114221324"},
         [&](const JsonValue& r) { return time(r) >= kBaseTime + 2 && time(r) <= kBaseTime + 4; }},
        {"label pattern with a star", {"--label", "msg-1*"}, [&](const JsonValue& r) { return label(r).starts_with("msg-1"); }},
        {"label pattern with a set and a question mark", {"--label", "msg-[2-3]?"},
         [&](const JsonValue& r) { return label(r) == "msg-20" || label(r) == "msg-21" || label(r) == "msg-22" || label(r) == "msg-23"; }},
        {"label that nothing has", {"--label", "MSG-*"}, [](const JsonValue&) { return false; }},
        {"body contains", {"--body-contains", "message 1"},
         [&](const JsonValue& r) { const std::string l = label(r); return l == "msg-10" || l == "msg-12" || l == "msg-14" || l == "msg-16" || l == "msg-18"; }},
        {"priority, label and time together", {"--priority", "3", "--label", "msg-?", "--since", t1},
         [&](const JsonValue& r) { return r["priority"].integer() == 3 && label(r).size() == 5 && time(r) >= kBaseTime + 1; }},
        {"a filter with --tail", {"--label", "msg-1*", "--tail", "3"},
         [&](const JsonValue& r) { return label(r).starts_with("msg-1"); }, false, 3},
        {"a filter with --reverse --tail", {"--label", "msg-1*", "--reverse", "--tail", "3"},
         [&](const JsonValue& r) { return label(r).starts_with("msg-1"); }, true, 3},
        {"a filter with --reverse --limit", {"--until", t10, "--reverse", "--limit", "4"},
         [&](const JsonValue& r) { return time(r) <= kBaseTime + 10; }, true, 0, 4},
    };
    // The literal times are offsets from kBaseTime, 22:13:20 UTC. For example, 00:13:25+02:00 is
    // 22:13:25 UTC, so +5, and 22:13:22 to 22:13:24 is +2 to +4 with both ends included.
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> expected;
        for (const JsonValue& row : all) {
            // A row keeps its position from the whole listing; a filter does not number the rows
            // anew.
            if (c.keeps(row)) expected.push_back(row["position"].integer());
        }
        // The order matters: filter, then reverse, then cut. Cutting first would keep rows from
        // the wrong end.
        if (c.reversed) std::reverse(expected.begin(), expected.end());
        // The size check keeps the iterator from moving in front of begin when fewer rows are left
        // than --tail asks for.
        if (c.lastRows > 0 && expected.size() > c.lastRows) expected.erase(expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(c.lastRows));
        // Without the size check resize would grow a short list with zeros, which would look like
        // position 0.
        if (c.firstRows > 0 && expected.size() > c.firstRows) expected.resize(c.firstRows);
        EXPECT_EQ(positionsOf(listJson(dir.str(), c.args)), expected);
    }
}

TEST(ListSelection, TailWithReverseIsTheLastRowsOfTheReversedListing) {
    QueueDir dir;
    writeMixedQueue(dir, 12, 5);
    const std::vector<std::int64_t> shown = positionsOf(listJson(dir.str(), {"--reverse"}));
    ASSERT_EQ(shown.size(), 12u);
    // The 12 positions run from 11 down to 0 when reversed, so the last three shown are 2, 1, 0.
    // This check only compares two listings; the literal values after it fix the actual order.
    EXPECT_EQ(positionsOf(listJson(dir.str(), {"--reverse", "--tail", "3"})),
              std::vector<std::int64_t>(shown.end() - 3, shown.end()));
    EXPECT_EQ(positionsOf(listJson(dir.str(), {"--reverse", "--tail", "3"})), (std::vector<std::int64_t>{2, 1, 0}));
    EXPECT_EQ(positionsOf(listJson(dir.str(), {"--tail", "3"})), (std::vector<std::int64_t>{9, 10, 11}));
}

TEST(ListSelection, BadTimesAreUsageErrors) {
    QueueDir dir;
    // Among these are a thirteenth month, 30 February in a leap year, a one-digit offset, a stray
    // letter after the seconds, a compact date without a time, and hour 25.
    for (const char* bad : {"yesterday", "2024-13-01T00:00:00Z", "2024-02-30", "2024-05-01T12:00:00+2", "@12x",
                            "20240501", "2024-05-01T25:00Z"}) {
        SCOPED_TRACE(bad);
        const ToolResult r = runTool({"list", dir.str(), "--since", bad});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        // Only the start is compared, since the rest of the message is not the point here; exit
        // code 2 marks it as a usage error.
        EXPECT_TRUE(r.err.starts_with("tavorne: list: --since must be a time such as ")) << r.err;
    }
    const ToolResult form = runTool({"list", dir.str(), "--time-format", "rfc"});
    EXPECT_EQ(form.exitCode, 2);
    EXPECT_EQ(form.err, "tavorne: list: --time-format must be compact, iso or epoch, not 'rfc' (see 'tavorne list --help')\n");
}

// kBaseTime is 2023-11-14 22:13:20 UTC; "XST-2" is a time zone two hours east of UTC
// that needs no zone database.
TEST(TimeForms, EveryCommandThatPrintsATimeFollowsTheForm) {
    QueueDir dir;
    writeMixedQueue(dir, 1, 1);
    const std::string segment = dir.str() + "/00000001.q";
    // POSIX zone strings count west as positive, so -2 means east. Local time is then 00:13:20 on
    // the 15th, and a mix-up of zones changes the date as well as the hour.
    const Environment east = {{"TZ", "XST-2"}};
    const struct {
        std::vector<std::string> form;
        std::string text;
    } forms[] = {
        {{}, "20231115001320"},
        {{"--utc"}, "20231114221320"},
        {{"--time-format", "compact", "--utc"}, "20231114221320"},
        {{"--time-format", "iso"}, "2023-11-15T00:13:20+02:00"},
        {{"--time-format", "iso", "--utc"}, "2023-11-14T22:13:20Z"},
        {{"--time-format=epoch"}, "1700000000"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"list", dir.str()}, {"show", dir.str(), "0"}, {"segments", dir.str()}, {"stats", dir.str()}, {"frame", segment, "0"},
    };
    for (const auto& f : forms) {
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + " " + f.text);
            // A copy, because the form's options and later --json are added to it while the
            // command is used again for the next form.
            std::vector<std::string> args = command;
            args.insert(args.end(), f.form.begin(), f.form.end());
            const ToolResult text = runTool(args, east);
            EXPECT_EQ(text.exitCode, 0) << text.err;
            EXPECT_NE(text.out.find(f.text), std::string::npos) << text.out;
            args.push_back("--json");
            const ToolResult json = runTool(args, east);
            const std::vector<JsonValue> records = parseJsonLines(json.out);
            ASSERT_FALSE(records.empty());
            // The quotes are part of the search: the formatted time is a JSON string in each form,
            // even for epoch seconds.
            EXPECT_NE(json.out.find("\"" + f.text + "\""), std::string::npos) << json.out;
        }
    }
    // --since reads the compact and zone-less ISO forms in the local zone, or in UTC.
    EXPECT_EQ(positionsOf(listJson(dir.str(), {"--since", "20231115001320"})).size(), 0u) << "read as UTC here (TZ=UTC)";
    // In the eastern zone this is exactly the message's time, and --since includes its bound, so
    // the one message is listed.
    EXPECT_EQ(parseJsonLines(runTool({"list", dir.str(), "--json", "--since", "20231115001320"}, east).out).size(), 1u);
    // One second later excludes it.
    EXPECT_EQ(parseJsonLines(runTool({"list", dir.str(), "--json", "--since", "2023-11-15T00:13:21"}, east).out).size(), 0u);
    // --utc changes how a time without a zone is read, not only how it is printed, so the UTC form
    // of the same instant matches again.
    EXPECT_EQ(parseJsonLines(runTool({"list", dir.str(), "--json", "--utc", "--since", "20231114221320"}, east).out).size(), 1u);
}

}  // namespace
}  // namespace tavorne::tooltest
