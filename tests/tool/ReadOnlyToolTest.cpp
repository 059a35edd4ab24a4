// A queue that this user may read but not write (0444 files): every command reads it
// with read-only opens, says once that hosts running as this user cannot peek there,
// and check reports each such file as a finding of its own kind, apart from damage.
// The build machines run everything as root, whom permission bits do not stop, so the
// tool runs as the user nobody (65534) through setpriv.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "JsonValue.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The tool with `args`, as a user who does not own the queue.
ToolResult runAsOtherUser(const std::vector<std::string>& args) {
    if (::geteuid() != 0) return runTool(args);
    std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", TAVORNE_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return runProgram(kSetpriv, words);
}

class ReadOnlyQueue : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() == 0 && ::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "setpriv is needed to run as another user";
        writeMixedQueue(dir_, 6, 2);
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(out_.path(), fs::perms::all);
    }
    std::string path(int segment) const { return dir_.str() + "/" + QueueDir::segmentName(segment); }

    QueueDir dir_;
    QueueDir out_;
};

TEST_F(ReadOnlyQueue, EveryCommandReadsItAndNotesOnceThatHostsCannotPeekThere) {
    const std::string note =
        "tavorne: note: all 3 segment files are not writable by this user: the tool reads them, but a host running "
        "as this user gets QERR_IO (4) on every peek there\n";
    const std::vector<std::vector<std::string>> runs = {
        {"list", dir_.str()}, {"show", dir_.str(), "0"}, {"body", dir_.str(), "5"}, {"segments", dir_.str()},
        {"stats", dir_.str()}, {"export", dir_.str(), out_.str() + "/export"}, {"list", dir_.str(), "--strict"},
        {"show", dir_.str(), "3", "--strict"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const ToolResult r = runAsOtherUser(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(r.err, note);
        std::vector<std::string> quiet = args;
        quiet.push_back("-q");
        if (args[0] == "export") quiet[2] += "-quiet";
        const ToolResult q = runAsOtherUser(quiet);
        EXPECT_EQ(q.exitCode, 0);
        EXPECT_EQ(q.err, "");
        std::vector<std::string> json = args;
        json.push_back("--json");
        if (args[0] == "export") json[2] += "-json";
        const ToolResult j = runAsOtherUser(json);
        EXPECT_EQ(j.exitCode, 0) << j.err;
        const std::vector<JsonValue> notes = parseJsonLines(j.err);
        ASSERT_EQ(notes.size(), 1u) << j.err;
        EXPECT_EQ(notes[0]["record"].str(), "not_writable");
        EXPECT_EQ(notes[0]["segments"].integer(), 3);
        EXPECT_EQ(notes[0]["files"].items.size(), 3u);
    }
    // What the bodies hold, read read-only, is what the writer wrote.
    const ToolResult body = runAsOtherUser({"body", dir_.str(), "0", "--json"});
    const ToolResult asOwner = runTool({"body", dir_.str(), "0", "--json"});
    EXPECT_EQ(body.out, asOwner.out);
}

TEST_F(ReadOnlyQueue, CheckReportsEachFileApartFromDamage) {
    const ToolResult text = runAsOtherUser({"check", dir_.str()});
    EXPECT_EQ(text.exitCode, 0) << "not writable is not damage";
    const std::vector<std::string> lines = linesOf(text.out);
    ASSERT_EQ(lines.size(), 4u) << text.out;
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(lines[static_cast<std::size_t>(n - 1)].starts_with(path(n) + ": not-writable (not damage: "));
    EXPECT_EQ(lines[3], "clean: 3 segment files, 6 frames; 3 not writable by this user");

    const ToolResult json = runAsOtherUser({"check", dir_.str(), "--json"});
    EXPECT_EQ(json.exitCode, 0);
    const std::vector<JsonValue> records = parseJsonLines(json.out);
    ASSERT_EQ(records.size(), 4u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(records[static_cast<std::size_t>(n)]["record"].str(), "access");
        EXPECT_EQ(records[static_cast<std::size_t>(n)]["kind"].str(), "not-writable");
    }
    EXPECT_TRUE(records[3]["clean"].boolean);
    EXPECT_EQ(records[3]["damages"].integer(), 0);
    EXPECT_EQ(records[3]["not_writable"].integer(), 3);
    EXPECT_EQ(runAsOtherUser({"check", dir_.str(), "-q"}).out, "");

    // One writable file among them: the note counts.
    fs::permissions(path(2), fs::perms::all);
    EXPECT_EQ(runAsOtherUser({"list", dir_.str()}).err,
              "tavorne: note: 2 of 3 segment files are not writable by this user: the tool reads them, but a host "
              "running as this user gets QERR_IO (4) on every peek there\n");
    // The owner (root here) may write them: no note.
    EXPECT_EQ(runTool({"list", dir_.str()}).err, "");
}

}  // namespace
}  // namespace tavorne::tooltest
