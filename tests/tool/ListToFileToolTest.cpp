// tavorne list with its output in a regular file, which it writes from a thread of its
// own while it makes the next rows: the same bytes as through a pipe, its damage notes
// in their place among the rows when both streams go to one file, and a file system
// that fills up gives the message and exit status of any failed write, with the rows
// that fitted in the file. Linux only (a shell for the pipes, a tmpfs).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "ListRecords.h"
#include "SmallTmpfs.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A queue whose rows fill several of the printer's 1 MiB blocks, one priority (rows in
// file order), and, after the first file's rows, a frame that cannot be read back (its
// damage note comes between the rows of the two files).
struct LargeQueue {
    QueueDir dir;
    LargeQueue() {
        SegmentWriter first;
        for (int i = 0; i < 15000; ++i) {
            FrameSpec f = mixedMessage(i);
            f.priority = 1;
            first.add(f);
        }
        FrameSpec shortFrame = mixedMessage(15000);
        shortFrame.priority = 1;
        shortFrame.length = 100;  // indexed by the scan, but below a message header
        first.add(shortFrame);
        first.addRaw(std::vector<std::uint8_t>(600, 0x55));
        dir.write(1, first);
        SegmentWriter second;
        for (int i = 15001; i < 24000; ++i) {
            FrameSpec f = mixedMessage(i);
            f.priority = 1;
            second.add(f);
        }
        dir.write(2, second);
    }
};

// `list ARGS` with standard output (and with `bothToOut`, standard error too) in a
// regular file, and through a pipe into cat; both outputs.
std::pair<std::string, std::string> toFileAndPipe(const std::string& args, bool bothToOut) {
    const QueueDir scratch;
    const fs::path file = scratch.path() / "rows";
    const std::string tool = quoted(TAVORNE_TOOL_PATH) + " list " + args;
    const std::string errTo = bothToOut ? " 2>&1" : " 2>/dev/null";
    const ToolResult toFile = runProgram("/bin/sh", {"-c", "exec " + tool + " > " + quoted(file.string()) + errTo});
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    const ToolResult piped =
        runProgram("/bin/sh", {"-c", "(" + tool + errTo + "; echo \"exit $?\" >&2) | cat"});
    EXPECT_EQ(piped.err, "exit 0\n");
    return {fileContents(file), piped.out};
}

TEST(ListToFile, GivesTheBytesOfAPipeWithTheDamageNotesInPlace) {
    const LargeQueue q;
    for (const std::string& options :
         {std::string("--json"), std::string(), std::string("--reverse --utc --time-format iso")}) {
        SCOPED_TRACE(options);
        const auto [file, pipe] = toFileAndPipe(quoted(q.dir.str()) + " " + options, false);
        EXPECT_GT(file.size(), std::size_t{3} << 20) << "more than three of the printer's blocks";
        EXPECT_EQ(file.size(), pipe.size());
        EXPECT_TRUE(file == pipe) << "the file's bytes differ from the pipe's";
    }
    // Both streams to one file: the damaged message's note (the open's note of the bytes
    // after it comes first) follows the rows handed on before it, and comes before those
    // of the second file. (The rows' stream keeps its last part in its buffer: the note
    // may cut into a row there, as through a pipe.)
    const auto [file, pipe] = toFileAndPipe(quoted(q.dir.str()) + " --json", true);
    EXPECT_TRUE(file == pipe) << "the file's bytes differ from the pipe's";
    const std::size_t note = file.find("\"kind\":\"frame-too-short\"");
    ASSERT_NE(note, std::string::npos) << file.substr(0, 300);
    EXPECT_NE(file.rfind("\"position\":14900,", note), std::string::npos);
    EXPECT_EQ(file.rfind("\"file\":\"00000002.q\"", note), std::string::npos);
}

// Needs a tmpfs of its own, so root that may mount.
TEST(ListToFile, AFullFileSystemGivesTheFailedWritesMessageAndKeepsTheRowsThatFitted) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs needs root";
    const LargeQueue q;
    const SmallTmpfs mountPoint("2m");
    if (!mountPoint.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here (" << mountPoint.problem() << ")";
    const ToolResult whole = runTool({"list", q.dir.str(), "--json", "-q"});
    ASSERT_EQ(whole.exitCode, 0);
    ASSERT_GT(whole.out.size(), std::size_t{3} << 20);
    const fs::path file = mountPoint.path() / "rows";
    const std::string line = "exec " + quoted(TAVORNE_TOOL_PATH) + " list " + quoted(q.dir.str()) + " --json -q > " +
                             quoted(file.string());
    const ToolResult r = runProgram("/bin/sh", {"-c", line});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "tavorne: list: cannot write the output: No space left on device\n");
    const std::string kept = fileContents(file);
    EXPECT_GE(kept.size(), std::size_t{1} << 20) << "the blocks that fitted are in the file";
    EXPECT_LE(kept.size(), std::size_t{2} << 20);
    EXPECT_TRUE(whole.out.compare(0, kept.size(), kept) == 0) << "the file holds the first rows, as written";
}

}  // namespace
}  // namespace tavorne::tooltest
