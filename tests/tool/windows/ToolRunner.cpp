// The tool runner's Windows part: programs started through the test platform
// (CreateProcessA), with the run's environment variables set in this process for the
// span of the start, which the child inherits. The background tool (list --follow,
// stopped with a signal) has no Windows form; its tests are not built there.
#include "../ToolRunner.h"

#include <cstdlib>
#include <optional>

#include "TestPlatform.h"

namespace tavorne::tooltest {

ToolResult runProgram(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
    testing::setEnvironment("TZ", "UTC");
    std::vector<std::pair<std::string, std::optional<std::string>>> previous;
    for (const auto& [name, value] : env) {
        const char* old = std::getenv(name.c_str());
        previous.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        testing::setEnvironment(name.c_str(), value.c_str());
    }
    const testing::ProgramResult r = testing::runProgram(program, args);
    for (const auto& [name, value] : previous) testing::setEnvironment(name.c_str(), value ? value->c_str() : "");
    ToolResult result;
    result.exitCode = r.exitCode;
    result.out = r.out;
    result.err = r.err;
    return result;
}

}  // namespace tavorne::tooltest
