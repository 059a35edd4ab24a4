// tavorne-sample-queue: its command line (help, usage errors that write nothing) and
// the generated queues of --messages, read back with the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "JsonValue.h"
#include "ListRecords.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

namespace fs = std::filesystem;

// Runs the sample queue generator as a separate program and judges it by its exit code, its two
// output streams and the files it leaves. The first test feeds it help options and bad command
// lines from inside a fresh directory, then counts what appeared there once at the end. The second
// generates one queue, reads it back through the main tool's check, stats and list, and then
// generates two more beside it to compare the segment files byte for byte.
TEST(SampleQueue, HelpAndUsageErrorsWriteNothing) {
    QueueDir parent;
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the final check. Only EXPECT macros stand in between: an ASSERT there would return early and
    // leave later tests in this directory.
    const fs::path cwd = fs::current_path();
    fs::current_path(parent.path());  // a directory named after an option would land here
    for (const char* help : {"--help", "-h"}) {
        const ToolResult r = runSampleQueue({help});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.starts_with("usage: tavorne-sample-queue DIR\n")) << r.out;
    }
    const std::string dir = (parent.path() / "q").string();
    // Each message is the middle of the expected error line; the loop adds the program name and
    // the help hint. In the fourth case the path is taken as the value of --messages, so no DIR
    // remains, and that is reported rather than the bad number.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "missing the queue directory DIR"},
        {{"--bogus", dir}, "unknown option '--bogus'"},
        {{"-x", dir}, "unknown option '-x'"},
        {{"--messages", dir}, "missing the queue directory DIR"},
        {{"--messages", "many", dir}, "--messages must be a number from 0 to 1099511627776, not 'many'"},
        {{"--segments", "2", dir}, "--segments needs --messages"},
        {{"--messages", "10", "--segments", "0", dir}, "--segments must be a number from 1 to 100000, not '0'"},
        {{"--messages", "10", "--body-size", "9:5", dir}, "--body-size must not go down, not '9:5'"},
        {{"--messages", "10", "--body-size", "12", dir}, "--body-size must be two numbers LOW:HIGH, not '12'"},
        {{"--messages", "10", "--priorities", "-200:0", dir}, "--priorities (low) must be a number from -128 to 127, not '-200'"},
        {{"--messages", "10", "--removed", "1.5", dir}, "--removed must be a fraction from 0 to 1, not '1.5'"},
        {{"--messages", "10", "--seed", "-1", dir}, "--seed must be a number from 0 to 9223372036854775807, not '-1'"},
        {{"--messages", "10000000", "--body-size", "1000:1000", dir},
         "a segment file could pass 2 GiB: give more segments or smaller bodies"},
        {{dir, "extra"}, "unexpected argument 'extra'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolResult r = runSampleQueue(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tavorne-sample-queue: " + c.message + " (see 'tavorne-sample-queue --help')\n");
    }
    // One count covers the help runs and all the cases. Looking at the top level is enough, since
    // a file written deeper would still need a new entry here.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(parent.path())) ++entries;
    fs::current_path(cwd);
    EXPECT_EQ(entries, 0u) << "nothing was written";
}

TEST(SampleQueue, GeneratedQueueHasTheShapeAskedFor) {
    QueueDir parent;
    const std::string dir = (parent.path() / "big").string();
    // A quarter of 1000 messages is 250 removed, which leaves the 750 waiting that the summary,
    // stats and list must all agree on.
    const ToolResult written = runSampleQueue({"--messages", "1000", "--segments", "3", "--body-size", "5:9",
                                               "--priorities", "-2:2", "--removed", "0.25", "--seed", "7", dir});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_TRUE(written.out.starts_with("queue written to " + dir + ": 3 segment files, 1000 messages (750 waiting, 250 removed)"))
        << written.out;

    EXPECT_EQ(runTool({"check", dir, "-q"}).exitCode, 0);
    const std::vector<JsonValue> stats = parseJsonLines(runTool({"stats", dir, "--json"}).out);
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats[0]["messages"].integer(), 750);
    EXPECT_EQ(stats[0]["removed"].integer(), 250);
    EXPECT_EQ(stats[0]["segments"].integer(), 3);
    const std::vector<JsonValue> rows = parseJsonLines(runTool({"list", dir, "--json"}).out);
    // list shows only waiting messages, so the 250 removed ones are missing from the rows and from
    // the counts below.
    ASSERT_EQ(rows.size(), 750u);
    std::map<std::int64_t, int> priorities;
    std::map<std::string, int> ids;
    for (const JsonValue& row : rows) {
        ++priorities[row["priority"].integer()];
        EXPECT_GE(row["body_length"].integer(), 5);
        EXPECT_LE(row["body_length"].integer(), 9);
        EXPECT_TRUE(row["readable"].boolean);
        ++ids[row["first_id"].str()];
    }
    // The range -2:2 includes both ends, which gives five values: -2, -1, 0, 1 and 2.
    EXPECT_EQ(priorities.size(), 5u);
    EXPECT_EQ(priorities.begin()->first, -2);
    EXPECT_EQ(ids.size(), rows.size()) << "distinct ids";

    // The same seed gives the same files; another seed other files.
    const std::string again = (parent.path() / "again").string();
    const std::string other = (parent.path() / "other").string();
    // Only the directory differs from the first run, so the files must not depend on where they
    // are written.
    ASSERT_EQ(runSampleQueue({"--messages", "1000", "--segments", "3", "--body-size", "5:9", "--priorities", "-2:2",
                              "--removed", "0.25", "--seed", "7", again}).exitCode, 0);
    ASSERT_EQ(runSampleQueue({"--messages", "1000", "--segments", "3", "--body-size", "5:9", "--priorities", "-2:2",
                              "--removed", "0.25", "--seed", "8", other}).exitCode, 0);
    for (int n = 1; n <= 3; ++n) {
        const std::string name = QueueDir::segmentName(n);
        EXPECT_EQ(fileContents(fs::path(dir) / name), fileContents(fs::path(again) / name)) << name;
        EXPECT_NE(fileContents(fs::path(dir) / name), fileContents(fs::path(other) / name)) << name;
    }
    // The arguments are valid by themselves; what makes the run fail is that dir already holds a
    // queue.
    EXPECT_NE(runSampleQueue({"--messages", "5", dir}).exitCode, 0) << "an existing queue is never overwritten";
}

}  // namespace
}  // namespace tavorne::tooltest
