// Runs the built tavorne tool (or the sample queue writer) as a subprocess and collects
// its exit status, standard output and standard error. Every test process runs with
// TZ=UTC, and its subprocesses inherit it, so that local times are known.
#pragma once

#include <string>
#include <vector>

namespace tavorne::tooltest {

struct ToolResult {
    int exitCode = -1;  // -1: did not exit normally
    std::string out;
    std::string err;
};

ToolResult runProgram(const std::string& program, const std::vector<std::string>& args);
// The tavorne tool with `args`.
ToolResult runTool(const std::vector<std::string>& args);
// The tool's commands run in this process (so that the file layer's fault hook reaches
// them), with standard output and error caught in temporary files.
ToolResult runToolInProcess(const std::vector<std::string>& args);

// The lines of `text` without their line ends.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace tavorne::tooltest
