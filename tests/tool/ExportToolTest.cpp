// tavorne export DIR OUT: one body file per selected message and a manifest of their
// list records; never into the queue directory, never into a directory that holds
// anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "JsonValue.h"
#include "ListRecords.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

namespace fs = std::filesystem;

// Runs export on queues built on the spot and holds the output directory against what list and
// body say of the same queue. The manifest must repeat the list records in the same order, and a
// body file must equal what body prints for its position. Refused targets are checked for their
// exact message and for directories left as they were. Output directories sit in a second
// QueueDir, apart from the queue being exported, because a target inside the queue is refused.
std::size_t entriesIn(const fs::path& p) {
    std::size_t n = 0;
    // directory_iterator does not descend, so a subdirectory counts as one entry whatever it
    // holds.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(p)) ++n;
    return n;
}

TEST(ExportTool, WritesEachSelectedBodyAndAManifestOfListRecords) {
    QueueDir dir;
    writeMixedQueue(dir, 15, 4);
    QueueDir parent;
    // The same filters go to export and to list, so the expected records come from list and no
    // positions are spelled out here. The empty selection takes the whole queue.
    for (const std::vector<std::string>& selection : std::vector<std::vector<std::string>>{
             {}, {"--label", "msg-1*"}, {"--priority", "3", "--tail", "2"}, {"--body-contains", "message", "--limit", "3"}}) {
        SCOPED_TRACE(selection.empty() ? "everything" : selection[0]);
        // Each pass leaves one directory in parent, so the count gives a fresh name: out0, out1,
        // out2, out3. A reused name would be refused as not empty.
        const fs::path out = parent.path() / ("out" + std::to_string(entriesIn(parent.path())));
        std::vector<std::string> args = {"export", dir.str(), out.string()};
        args.insert(args.end(), selection.begin(), selection.end());
        const ToolResult r = runTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("exported ")) << r.out;

        std::vector<std::string> listArgs = {"list", dir.str(), "--json"};
        listArgs.insert(listArgs.end(), selection.begin(), selection.end());
        const std::vector<JsonValue> listed = parseJsonLines(runTool(listArgs).out);
        const std::vector<JsonValue> manifest = parseJsonLines(fileContents(out / "manifest.jsonl"));
        // Asserted rather than expected, because the loop below indexes manifest by the indexes of
        // listed.
        ASSERT_EQ(manifest.size(), listed.size());
        // One body file per record plus manifest.jsonl, and nothing else.
        EXPECT_EQ(entriesIn(out), listed.size() + 1);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const JsonValue& m = manifest[i];
            for (const char* field : {"position", "priority", "timestamp", "body_length", "offset", "segment"}) {
                EXPECT_EQ(m[field].integer(), listed[i][field].integer()) << field;
            }
            for (const char* field : {"first_id", "second_id", "label", "file", "time"}) {
                EXPECT_EQ(m[field].str(), listed[i][field].str()) << field;
            }
            char prefix[16];
            // Position 7 gives "00000007-": nine characters and the terminator, which fit the 16
            // bytes. The padding makes the names sort by position up to eight digits.
            std::snprintf(prefix, sizeof prefix, "%08lld-", static_cast<long long>(m["position"].integer()));
            EXPECT_EQ(m["body_file"].str(), prefix + m["first_id"].str() + ".body");
            // The position counts within the whole queue, not within the selection, so body finds
            // the same message without being given the filters.
            const ToolResult body = runTool({"body", dir.str(), std::to_string(m["position"].integer())});
            EXPECT_EQ(fileContents(out / m["body_file"].str()), body.out);
        }
    }
}

TEST(ExportTool, RefusesAnOutputThatHoldsAnythingOrLiesInTheQueue) {
    QueueDir dir;
    writeMixedQueue(dir, 3, 3);
    dir.makeSubdir("sub");
    QueueDir parent;
    const fs::path full = parent.path() / "full";
    fs::create_directories(full);
    // The temporary stream closes at the end of the statement, so the byte is written before the
    // tool looks at the directory.
    std::ofstream(full / "keep") << "x";
    const fs::path plainFile = parent.path() / "file";
    std::ofstream(plainFile) << "x";
    // message is the middle of the error line; the loop adds the command prefix and the help hint.
    // OUT is quoted as it was given, with its trailing slash or "..".
    const struct {
        std::string out;
        std::string message;
    } cases[] = {
        {full.string(), "OUT '" + full.string() + "' exists and is not empty"},
        {plainFile.string(), "OUT '" + plainFile.string() + "' exists and is not a directory"},
        {dir.str(), "OUT '" + dir.str() + "' is inside the queue directory; export never writes there"},
        {dir.str() + "/", "OUT '" + dir.str() + "/' is inside the queue directory; export never writes there"},
        {dir.str() + "/new", "OUT '" + dir.str() + "/new' is inside the queue directory; export never writes there"},
        {dir.str() + "/sub", "OUT '" + dir.str() + "/sub' is inside the queue directory; export never writes there"},
        {dir.str() + "/sub/../x", "OUT '" + dir.str() + "/sub/../x' is inside the queue directory; export never writes there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const ToolResult r = runTool({"export", dir.str(), c.out});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tavorne: export: " + c.message + " (see 'tavorne export --help')\n");
    }
    // The two are the segment file and sub. A directory created for the "new" or "sub/../x" case
    // would raise the count.
    EXPECT_EQ(entriesIn(dir.path()), 2u) << "nothing was added to the queue directory";
    EXPECT_EQ(entriesIn(dir.path() / "sub"), 0u);
    EXPECT_EQ(entriesIn(full), 1u);
    // An empty directory is fine, and a sibling of the queue whose name starts alike.
    const fs::path empty = parent.path() / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(runTool({"export", dir.str(), empty.string()}).exitCode, 0);
    // As text this path begins with the whole queue path, yet it names a directory beside it; a
    // plain string prefix test would wrongly refuse it.
    const ToolResult sibling = runTool({"export", dir.str(), dir.str() + "-out"});
    EXPECT_EQ(sibling.exitCode, 0) << sibling.err;
    // The directory lies outside both QueueDirs, so it is removed here by hand.
    fs::remove_all(dir.str() + "-out");
}

TEST(ExportTool, AMessageThatCannotBeReadBackHasNoBodyFileAndExitsOne) {
    QueueDir dir;
    SegmentWriter s;
    s.add(mixedMessage(0));
    FrameSpec bad = mixedMessage(2);
    // With equal priorities the good message stays ahead of the bad one, which the indexes into
    // manifest below rely on.
    bad.priority = mixedMessage(0).priority;
    // The frame claims 100000 bytes of body while the file ends far earlier, which is what
    // body-beyond-end reports.
    bad.bodyLength = 100000;
    const std::size_t at = s.add(bad);
    dir.write(1, s);
    QueueDir parent;
    const fs::path out = parent.path() / "out";
    const ToolResult r = runTool({"export", dir.str(), out.string(), "--json"});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<JsonValue> manifest = parseJsonLines(fileContents(out / "manifest.jsonl"));
    ASSERT_EQ(manifest.size(), 2u);
    // The unreadable message keeps its manifest record, with a null body_file and the reason, so
    // two records stand beside one exported body.
    EXPECT_FALSE(manifest[0]["body_file"].isNull());
    EXPECT_TRUE(manifest[1]["body_file"].isNull());
    EXPECT_EQ(manifest[1]["problem"].str(), "body-beyond-end");
    const std::vector<JsonValue> summary = parseJsonLines(r.out);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["exported"].integer(), 1);
    EXPECT_EQ(summary[0]["unreadable"].integer(), 1);
    EXPECT_NE(r.err.find("\"offset\":" + std::to_string(at)), std::string::npos) << r.err;

    const fs::path strictOut = parent.path() / "strict";
    const ToolResult strict = runTool({"export", dir.str(), strictOut.string(), "--strict"});
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_FALSE(fs::exists(strictOut)) << "--strict fails before anything is written";
}

}  // namespace
}  // namespace tavorne::tooltest
