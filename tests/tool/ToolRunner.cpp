// The tool runner: programs started through the test platform's runProgram. The
// background tool (list --follow, stopped with a signal) is Linux's alone
// (linux/ToolRunner.cpp); its tests are not built elsewhere.
#include "ToolRunner.h"

#include "Tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "TestPlatform.h"

namespace tavorne::tooltest {

namespace {

// GoogleTest runs SetUp before the first test, so code that formats times inside this process,
// such as a command under runToolInProcess, already sees UTC.
class UtcEnvironment : public ::testing::Environment {
public:
    void SetUp() override { testing::setTimeZone("UTC"); }
};

// Registering in a namespace-scope initializer takes effect before main starts the tests.
// GoogleTest owns the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const gUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

}  // namespace

ToolResult runProgram(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
    testing::setEnvironment("TZ", "UTC");
    return testing::runProgram(program, args, env);
}

ToolResult runTool(const std::vector<std::string>& args, const Environment& env) {
    return runProgram(TAVORNE_TOOL_PATH, args, env);
}

ToolResult runSampleQueue(const std::vector<std::string>& args) { return runProgram(TAVORNE_SAMPLE_QUEUE_PATH, args); }

ToolResult runToolInProcess(const std::vector<std::string>& args, bool errIsTerminal) {
    const auto contents = [](std::FILE* f) {
        std::string text;
        // The command leaves the position at the end of what it wrote, and C requires a reposition
        // between writing and reading one stream.
        std::rewind(f);
        // An int holds fgetc's result so that a 0xFF byte stays distinct from EOF.
        for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
        std::fclose(f);
        return text;
    };
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
    cli::Console console{out, err, errIsTerminal};
    ToolResult result;
    result.exitCode = cli::runTool(args, console);
    result.out = contents(out);
    result.err = contents(err);
    return result;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but inner ones count: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tavorne::tooltest
