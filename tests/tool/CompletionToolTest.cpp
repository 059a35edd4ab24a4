// Shell completion installed with the tool: the bash script completes commands, each
// command's options (exactly those the tool accepts, as its help names them) and the
// values of --format and --time-format; the zsh script names every option too.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

const std::string kBashScript = std::string(TAVORNE_COMPLETION_DIR) + "/tavorne.bash";
const std::string kZshScript = std::string(TAVORNE_COMPLETION_DIR) + "/_tavorne";
const std::vector<std::string> kCommands = {"list", "show", "body", "segments", "check", "frame", "stats", "export", "recover"};

// What bash completion offers for the command line `words` (the last one is completed).
std::set<std::string> bashCompletes(const std::vector<std::string>& words) {
    std::string line = "source '" + kBashScript + "'; COMP_WORDS=(";
    for (const std::string& w : words) line += "'" + w + "' ";
    line += "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; _tavorne; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const ToolResult r = runProgram("/bin/bash", {"--norc", "-c", line});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> out;
    for (const std::string& l : linesOf(r.out)) {
        if (!l.empty()) out.insert(l);
    }
    return out;
}

// The long options that `tavorne COMMAND --help` and the overview name for a command.
std::set<std::string> optionsInHelp(const std::string& command) {
    std::set<std::string> out;
    const std::regex option("--[a-z][a-z-]*");
    const std::string help = runTool({command, "--help"}).out;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
        out.insert(it->str());
    }
    for (const char* common : {"--json", "--quiet", "--utc", "--time-format", "--help"}) out.insert(common);
    return out;
}

TEST(Completion, BashCompletesCommandsOptionsAndValues) {
    EXPECT_EQ(bashCompletes({"tavorne", "s"}), (std::set<std::string>{"show", "segments", "serve", "stats"}));
    EXPECT_EQ(bashCompletes({"tavorne", "list", "--ti"}), (std::set<std::string>{"--time-format"}));
    EXPECT_EQ(bashCompletes({"tavorne", "show", "q", "0", "--format", ""}),
              (std::set<std::string>{"hex", "text", "base64", "raw"}));
    EXPECT_EQ(bashCompletes({"tavorne", "list", "--time-format", "i"}), (std::set<std::string>{"iso"}));
    EXPECT_EQ(bashCompletes({"tavorne", "help", "ex"}), (std::set<std::string>{"export"}));
    for (const std::string& command : kCommands) {
        SCOPED_TRACE(command);
        std::set<std::string> offered;
        for (const std::string& o : bashCompletes({"tavorne", command, "--"})) offered.insert(o);
        EXPECT_EQ(offered, optionsInHelp(command));
    }
}

// Each positional argument is completed for what it is: files for the FILE of frame,
// directories for DIR and OUT, nothing for the numbers N and OFFSET.
TEST(Completion, BashOffersWhatEachPositionalArgumentTakes) {
    QueueDir d;
    writeMixedQueue(d, 2, 2);
    d.makeSubdir("sub");
    const std::string file = d.str() + "/" + QueueDir::segmentName(1);
    const std::string sub = d.str() + "/sub";
    EXPECT_EQ(bashCompletes({"tavorne", "frame", d.str() + "/0"}), (std::set<std::string>{file}));
    EXPECT_EQ(bashCompletes({"tavorne", "frame", file, d.str() + "/0"}), (std::set<std::string>{}));
    EXPECT_EQ(bashCompletes({"tavorne", "frame", "--bytes", "8", file, ""}), (std::set<std::string>{}));
    EXPECT_EQ(bashCompletes({"tavorne", "frame", "--bytes", "8", d.str() + "/0"}), (std::set<std::string>{file}));
    EXPECT_EQ(bashCompletes({"tavorne", "show", d.str() + "/s"}), (std::set<std::string>{sub}));
    EXPECT_EQ(bashCompletes({"tavorne", "show", d.str(), d.str() + "/s"}), (std::set<std::string>{}));
    EXPECT_EQ(bashCompletes({"tavorne", "recover", d.str(), d.str() + "/s"}), (std::set<std::string>{sub}));
    EXPECT_EQ(bashCompletes({"tavorne", "list", "--label", "x", d.str() + "/s"}), (std::set<std::string>{sub}));
    EXPECT_EQ(bashCompletes({"tavorne", "stats", "--format", ""}),
              (std::set<std::string>{"text", "json", "openmetrics"}));
}

TEST(Completion, ZshNamesEveryCommandAndOption) {
    std::ifstream in(kZshScript);
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(script.starts_with("#compdef tavorne\n"));
    for (const std::string& command : kCommands) {
        EXPECT_NE(script.find("'" + command + ":"), std::string::npos) << command;
        EXPECT_TRUE(std::regex_search(script, std::regex("[ |]" + command + "[|)]"))) << command;  // a case of its own
        for (const std::string& option : optionsInHelp(command)) {
            // '--name[...]', or in a pair of short and long forms: {-x,--name}.
            const bool named = script.find("'" + option + "[") != std::string::npos ||
                               script.find("," + option + "}") != std::string::npos;
            EXPECT_TRUE(named) << command << " " << option;
        }
    }
}

}  // namespace
}  // namespace tavorne::tooltest
