// Runs the built tavorne tool (or the sample queue writer) as a subprocess and collects
// its exit status, standard output and standard error. Every test process runs with
// TZ=UTC, and its subprocesses inherit it, so that local times are known.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TestPlatform.h"

namespace tavorne::testing {
class SpawnedProgram;
}

namespace tavorne::tooltest {

// Exit status (-1: did not exit normally), standard output and standard error.
using ToolResult = testing::ProgramResult;

// Environment variables set (or replaced) for one run, e.g. {"TZ", "XST-2"}.
using Environment = testing::EnvironmentChanges;

ToolResult runProgram(const std::string& program, const std::vector<std::string>& args, const Environment& env = {});
// The tavorne tool with `args`.
ToolResult runTool(const std::vector<std::string>& args, const Environment& env = {});
// The tool's commands run in this process (so that the file layer's fault hook reaches
// them), with standard output and error caught in temporary files; `errIsTerminal`
// has the commands take the error stream for a terminal (progress lines).
ToolResult runToolInProcess(const std::vector<std::string>& args, bool errIsTerminal = false);
// The sample queue program with `args`.
ToolResult runSampleQueue(const std::vector<std::string>& args);

// The tool running in the background (list --follow), its output collected in files.
class BackgroundTool {
public:
    explicit BackgroundTool(const std::vector<std::string>& args);
    ~BackgroundTool();  // kills the tool if it still runs
    BackgroundTool(const BackgroundTool&) = delete;
    BackgroundTool& operator=(const BackgroundTool&) = delete;

    std::string out() const;
    std::string err() const;
    // Waits (up to 30 seconds) until standard output (or error) holds `text`; false
    // when it never does.
    bool waitForOut(const std::string& text) const;
    bool waitForErr(const std::string& text) const;
    // Sends `signal` and waits for the tool to end.
    ToolResult stop(int signal);

private:
    std::unique_ptr<testing::SpawnedProgram> program_;
};

// The lines of `text` without their line ends.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace tavorne::tooltest
