#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestPlatform.h"

namespace tavorne::tooltest {

namespace {

class UtcEnvironment : public ::testing::Environment {
public:
    void SetUp() override { testing::setTimeZone("UTC"); }
};

[[maybe_unused]] ::testing::Environment* const gUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

}  // namespace

ToolResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    testing::setEnvironment("TZ", "UTC");
    const testing::ProgramResult r = testing::runProgram(program, args);
    ToolResult result;
    result.exitCode = r.exitCode;
    result.out = r.out;
    result.err = r.err;
    return result;
}

ToolResult runTool(const std::vector<std::string>& args) { return runProgram(TAVORNE_TOOL_PATH, args); }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tavorne::tooltest
