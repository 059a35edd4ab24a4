// The tool's command line as a whole: help, version, usage errors and exit statuses,
// JSON on every command, the sample queue, and that nothing of a queue is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "GuidText.h"
#include "JsonValue.h"
#include "ToolQueues.h"
#include "ToolRunner.h"
#include "api/PeekRendering.h"

namespace tavorne::tooltest {
namespace {

// Runs the tool with chosen arguments and compares exit status, standard output and standard error
// with what users and scripts rely on. Most tests follow one pattern: build a queue directory,
// loop over a table of command lines, and check the same rule for each entry. The statuses seen
// here are 0 for success, 1 for damage, 2 for a usage error and 3 for an unusable queue directory.
// The last tests check that reading leaves a queue untouched, that the sample queue looks as
// promised, and that id text parses back to its bytes.
const std::vector<std::string> kCommands = {"list", "show", "body", "segments", "check", "frame", "stats", "export", "recover"};

TEST(CommandLine, EveryCommandHasHelp) {
    for (const std::string& command : kCommands) {
        SCOPED_TRACE(command);
        for (const char* flag : {"--help", "-h"}) {
            const ToolResult r = runTool({command, flag});
            EXPECT_EQ(r.exitCode, 0);
            // The blank after the name makes the usage line belong to exactly this command, not to
            // one whose name merely begins the same way.
            EXPECT_TRUE(r.out.starts_with("usage: tavorne " + command + " ")) << r.out;
            EXPECT_NE(r.out.find("--json"), std::string::npos);
            EXPECT_EQ(r.err, "");
        }
        // The two spellings must give identical text, so help can be changed in one place without
        // the forms drifting apart.
        EXPECT_EQ(runTool({"help", command}).out, runTool({command, "--help"}).out);
    }
    const ToolResult overview = runTool({"--help"});
    EXPECT_EQ(overview.exitCode, 0);
    for (const std::string& command : kCommands) {
        // Two blanks before and one after pick out the entry in the command list; a plain search
        // for "list" or "body" could also match running text.
        EXPECT_NE(overview.out.find("  " + command + " "), std::string::npos) << command;
    }
}

TEST(CommandLine, VersionNamesTheToolTheLibraryAndTheJsonFieldSet) {
    const ToolResult r = runTool({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u);
    // Only the major version is fixed, so minor releases pass without an edit here. The field set
    // on the third line is compared whole, and matches the "v" of 1 that the JSON test expects in
    // each record.
    EXPECT_TRUE(lines[0].starts_with("tavorne 1.")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("libtavorne 1.")) << lines[1];
    EXPECT_EQ(lines[2], "JSON field set 1");
}

TEST(CommandLine, UsageErrorsExitTwoWithOneLine) {
    // A real but empty directory, so the cases that name it cannot fail with status 3 for a
    // missing queue and must be refused for their arguments.
    QueueDir dir;
    // Messages are stored without the line end; the comparison adds one newline, which also proves
    // that a single line was printed.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"nosuch"}, "tavorne: unknown command 'nosuch' (see 'tavorne --help')"},
        {{"list"}, "tavorne: list: missing the queue directory DIR (see 'tavorne list --help')"},
        {{"list", dir.str(), "extra"}, "tavorne: list: unexpected argument 'extra' (see 'tavorne list --help')"},
        {{"list", dir.str(), "--bogus"}, "tavorne: list: unknown option '--bogus' (see 'tavorne list --help')"},
        {{"list", dir.str(), "--limit"}, "tavorne: list: option '--limit' needs a value (see 'tavorne list --help')"},
        {{"list", dir.str(), "--reverse=1"}, "tavorne: list: option '--reverse' takes no value (see 'tavorne list --help')"},
        {{"list", dir.str(), "--limit", "ten"},
         "tavorne: list: --limit must be a number from 0 to 9223372036854775807, not 'ten' (see 'tavorne list --help')"},
        {{"list", dir.str(), "--priority", "200"},
         "tavorne: list: --priority must be a number from -128 to 127, not '200' (see 'tavorne list --help')"},
        {{"list", dir.str(), "--from", "1", "--tail", "2"},
         "tavorne: list: --from and --tail cannot be used together (see 'tavorne list --help')"},
        {{"list", dir.str(), "--id", "xyz"},
         "tavorne: list: --id must be an id in the form 00000000-0000-0000-0000-000000000000, not 'xyz' (see 'tavorne list --help')"},
        {{"show", dir.str(), "-1"},
         "tavorne: show: the position N must be a number from 0 to 2147483647, not '-1' (see 'tavorne show --help')"},
        {{"show", dir.str(), "0", "--format", "pdf"},
         "tavorne: show: --format must be hex, text, base64 or raw, not 'pdf' (see 'tavorne show --help')"},
        {{"frame", "file"}, "tavorne: frame: missing the OFFSET (see 'tavorne frame --help')"},
    };
    // The bounds in the messages are tested from outside: 200 is above the priority limit of 127,
    // and -1 is below the lowest position, 0. The -1 must also be taken as a position and not as
    // an unknown option.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + "\n");
    }
    // With no arguments the usage text goes to standard error with status 2, whereas asking for
    // --help prints to standard output with status 0.
    const ToolResult none = runTool({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.err.starts_with("usage: tavorne")) << none.err;
}

TEST(CommandLine, AMissingOrUnreadableQueueDirectoryExitsThree) {
    QueueDir dir;
    // Lies under a directory that exists, so only the last part of the path is missing.
    const std::string missing = dir.str() + "/absent";
    const std::string file = dir.writeFile("plain-file", {1, 2, 3}).string();
    for (const std::string command : {"list", "show", "body", "segments", "check", "stats"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, missing};
        // These two need a position as well. Without it they would stop at a usage error, status
        // 2, before the directory is looked at.
        if (command == "show" || command == "body") args.push_back("0");
        const ToolResult r = runTool(args);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tavorne: " + command + ": queue directory '" + missing + "' does not exist\n");
        // Swaps only the directory, at index 1, and keeps the position that show and body were
        // given.
        args[1] = file;
        const ToolResult notDir = runTool(args);
        EXPECT_EQ(notDir.exitCode, 3);
        EXPECT_EQ(notDir.err, "tavorne: " + command + ": '" + file + "' is not a directory\n");
    }
}

// Every command with --json prints only JSON Lines records of the documented shape.
TEST(CommandLine, JsonOutputOfEveryCommandIsValidJsonLines) {
    QueueDir dir;
    writeMixedQueue(dir, 10, 4);
    SegmentWriter damaged;
    damaged.add(mixedMessage(20));
    // Three stray bytes are too few to open a frame, so segment 9 ends in damage. Ten messages at
    // four to a file use segments 1 to 3, which leaves number 9 free.
    damaged.addRaw({1, 2, 3});
    dir.write(9, damaged);
    const std::string segment = dir.str() + "/00000001.q";
    const std::map<std::string, std::vector<std::string>> commands = {
        {"list", {"list", dir.str()}},           {"show", {"show", dir.str(), "2"}},
        {"body", {"body", dir.str(), "2"}},       {"segments", {"segments", dir.str()}},
        {"check", {"check", dir.str()}},          {"frame", {"frame", segment, "0"}},
        {"stats", {"stats", dir.str()}},
    };
    for (const auto& [name, base] : commands) {
        SCOPED_TRACE(name);
        std::vector<std::string> args = base;
        args.push_back("--json");
        const ToolResult r = runTool(args);
        // Status 1 is allowed because check finds the planted damage; 2 or 3 would mean the
        // command never got to its work.
        EXPECT_LE(r.exitCode, 1);
        std::vector<JsonValue> records;
        ASSERT_NO_THROW(records = parseJsonLines(r.out)) << r.out;
        ASSERT_FALSE(records.empty());
        for (const JsonValue& record : records) {
            // The parser keeps the fields in the order they were printed. The version must come
            // first and the record type second, so that a reader can pick a record's handling from
            // its start.
            ASSERT_GE(record.order.size(), 2u);
            EXPECT_EQ(record.order[0], "v");
            EXPECT_EQ(record["v"].integer(), 1);
            EXPECT_EQ(record.order[1], "record");
        }
        // Standard error holds JSON damage records too, never plain lines.
        ASSERT_NO_THROW(parseJsonLines(r.err)) << r.err;
    }
}

// --quiet on every command: no damage notes on standard error, the same output and
// the same exit status (check -q prints nothing at all).
TEST(CommandLine, QuietDropsDamageNotesOnly) {
    QueueDir dir;
    writeMixedQueue(dir, 6, 3);
    SegmentWriter damaged;
    damaged.add(mixedMessage(20));
    const std::size_t bad = damaged.add(mixedMessage(21));
    // Spoils the second frame of segment 9 and leaves the first readable, so there is both output
    // to compare and a damage note to suppress.
    damaged.setU32(SegmentWriter::magicAt(bad), 0);
    dir.write(9, damaged);
    const std::string segment = dir.str() + "/00000009.q";
    const std::vector<std::vector<std::string>> runs = {
        {"list", dir.str()}, {"show", dir.str(), "1"}, {"body", dir.str(), "1"}, {"segments", dir.str()},
        {"stats", dir.str()}, {"frame", segment, "0"}, {"list", dir.str(), "--json"}, {"list", dir.str(), "--strict"},
        {"check", dir.str()},
    };
    for (const auto& args : runs) {
        // Adds the last argument to the trace when there are more than two, which tells the plain,
        // --json and --strict runs of list apart.
        SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args.back() : ""));
        const ToolResult loud = runTool(args);
        for (const char* flag : {"-q", "--quiet"}) {
            std::vector<std::string> quietArgs = args;
            quietArgs.push_back(flag);
            const ToolResult quiet = runTool(quietArgs);
            // Compared with the loud run rather than a fixed number, since the right status
            // differs: 1 for check and list --strict, 0 for a plain list.
            EXPECT_EQ(quiet.exitCode, loud.exitCode);
            EXPECT_EQ(quiet.err.find("tavorne: damage:"), std::string::npos) << quiet.err;
            // Notes come in two forms, plain text and JSON records, and both must be gone.
            EXPECT_EQ(quiet.err.find("\"record\":\"damage\""), std::string::npos) << quiet.err;
            if (args[0] == "check") {
                EXPECT_EQ(quiet.out, "");
            } else {
                EXPECT_EQ(quiet.out, loud.out);
            }
        }
    }
    // Shows that the notes do appear without the flag; otherwise the checks above would pass on a
    // queue that never produced any.
    EXPECT_NE(runTool({"list", dir.str()}).err.find("tavorne: damage:"), std::string::npos) << "the queue is damaged";
}

// Maps each regular file's path to its modification time and bytes. Comparing two snapshots thus
// shows added, removed and changed files, and also a rewrite with identical bytes. Directories are
// left out.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto time = std::filesystem::last_write_time(entry.path()).time_since_epoch().count();
        files[entry.path().string()] = std::to_string(time) + ":" + bytes;
    }
    return files;
}

TEST(CommandLine, NoCommandWritesToTheQueue) {
    QueueDir dir;
    // A second directory takes the export, so its files do not show up in the queue being watched.
    QueueDir out;
    writeMixedQueue(dir, 8, 3);
    const auto before = snapshot(dir.path());
    const std::string segment = dir.str() + "/00000002.q";
    const std::vector<std::vector<std::string>> runs = {
        {"list", dir.str()}, {"show", dir.str(), "1"}, {"body", dir.str(), "1"}, {"segments", dir.str()},
        {"check", dir.str()}, {"frame", segment, "0"}, {"stats", dir.str()}, {"list", dir.str(), "--json"},
        {"export", dir.str(), out.str() + "/export"},
    };
    // Status 0 is required so that a command that gave up early cannot pass as one that wrote
    // nothing.
    for (const auto& args : runs) EXPECT_EQ(runTool(args).exitCode, 0) << args[0];
    EXPECT_EQ(snapshot(dir.path()), before);
    // Counts entries of any type, which also catches a new directory that the snapshot would skip.
    // Eight messages at three to a file make the expected 3 files.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 3u) << "no file was added";
}

TEST(CommandLine, SampleQueueShowsItsMessagesAndItsDamagedFile) {
    QueueDir parent;
    // This path does not exist yet; the sample program has to create it, and a second run on it
    // must be refused.
    const std::string dir = parent.str() + "/sample";
    const ToolResult written = runProgram(TAVORNE_SAMPLE_QUEUE_PATH, {dir});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_NE(runProgram(TAVORNE_SAMPLE_QUEUE_PATH, {dir}).exitCode, 0) << "an existing queue is never overwritten";

    const std::vector<JsonValue> rows = parseJsonLines(runTool({"list", dir, "--json"}).out);
    ASSERT_EQ(rows.size(), 12u);
    std::map<std::int64_t, int> priorities;
    bool binary = false;
    // Indexing creates a missing counter at 0, so the map ends up with one entry per distinct
    // priority, and its size is the number of priorities in use.
    for (const JsonValue& row : rows) ++priorities[row["priority"].integer()];
    EXPECT_GE(priorities.size(), 5u);
    for (std::int64_t n = 0; n < 12; ++n) {
        const ToolResult body = runTool({"body", dir, std::to_string(n)});
        ASSERT_EQ(body.exitCode, 0);
        // Plain char may be signed, and then a byte such as 0x80 would be negative and never reach
        // the limit. The cast compares it as 128.
        for (const char c : body.out) binary = binary || (static_cast<unsigned char>(c) >= 0x80);
    }
    EXPECT_TRUE(binary) << "the sample holds a binary body";

    const std::vector<JsonValue> segments = parseJsonLines(runTool({"segments", dir, "--json"}).out);
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0]["removed"].integer(), 1);
    EXPECT_EQ(segments[3]["damage"].str(), "bad-magic");
    EXPECT_EQ(runTool({"check", dir, "-q"}).exitCode, 1);
    // The same damage that makes check exit with 1 does not stop show from printing a readable
    // message.
    EXPECT_EQ(runTool({"show", dir, "0"}).exitCode, 0);
}

// Takes bytes to text with the library's writer and back with the tool's parser, so an id copied
// from the output can be given to --id and means the same bytes.
TEST(GuidText, ParsingTheLibraryTextGivesBackTheBytes) {
    for (const int seed : {0, 1, 0x7f, 0xa0, 0xf0}) {
        const auto guid = tavorne::testing::makeGuid(static_cast<std::uint8_t>(seed));
        std::ostringstream text;
        writeGuid(text, guid.data());
        const auto parsed = cli::parseGuidText(text.str());
        // Must stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(parsed.has_value()) << text.str();
        EXPECT_EQ(*parsed, guid);
    }
    // In order: no text, a last group one digit short, a dropped dash, a letter that is not
    // hexadecimal, and a trailing blank. The one without the dash has an extra digit and so is
    // still 36 characters long; checking the length alone would let it through.
    for (const char* bad : {"", "d3c2b1a0-f5e4-b7a6-d9c8-eafb0c1d2e3", "d3c2b1a0f5e4-b7a6-d9c8-eafb0c1d2e3f0",
                            "g3c2b1a0-f5e4-b7a6-d9c8-eafb0c1d2e3f", "d3c2b1a0-f5e4-b7a6-d9c8-eafb0c1d2e3f "}) {
        EXPECT_FALSE(cli::parseGuidText(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace tavorne::tooltest
