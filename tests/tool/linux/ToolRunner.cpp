// The tool runner's Linux part: the background tool, started by the test platform and
// stopped with a signal.
#include "../ToolRunner.h"

#include <unistd.h>

#include <csignal>
#include <functional>

#include "linux/SpawnedProgram.h"

namespace tavorne::tooltest {

BackgroundTool::BackgroundTool(const std::vector<std::string>& args)
    : program_(std::make_unique<testing::SpawnedProgram>(TAVORNE_TOOL_PATH, args)) {}

// Defined here, where SpawnedProgram is a complete type; the header only declares it, and
// unique_ptr cannot delete an incomplete type.
BackgroundTool::~BackgroundTool() = default;

std::string BackgroundTool::out() const { return program_->out(); }
std::string BackgroundTool::err() const { return program_->err(); }

namespace {

bool waitFor(const std::function<std::string()>& read, const std::string& text) {
    // 3000 tries with 10 ms sleeps make the 30 seconds, plus the time spent reading. Each try
    // searches the whole output again, so text that arrives in pieces is still found.
    for (int i = 0; i < 3000; ++i) {
        if (read().find(text) != std::string::npos) return true;
        ::usleep(10000);
    }
    return false;
}

}  // namespace

bool BackgroundTool::waitForOut(const std::string& text) const { return waitFor([this] { return out(); }, text); }
bool BackgroundTool::waitForErr(const std::string& text) const { return waitFor([this] { return err(); }, text); }

ToolResult BackgroundTool::stop(int signal) {
    // The signal must go first: wait then collects the result of the ending program.
    program_->signal(signal);
    return program_->wait();
}

}  // namespace tavorne::tooltest
