// The tool runner's Linux part: programs started with posix_spawn, the background tool
// stopped with a signal.
#include "../ToolRunner.h"

#include "Tool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <functional>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavorne::tooltest {

namespace {

// A temporary file that is removed with the object.
class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/tavorne-tool-test-XXXXXX";
        fd_ = ::mkstemp(name);
        if (fd_ < 0) throw std::runtime_error("mkstemp failed");
        path_ = name;
    }
    ~TempFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_; }
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

ToolResult runProgram(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
    ::setenv("TZ", "UTC", 1);
    TempFile out;
    TempFile err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The process's environment with `env` laid over it.
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (const auto& [name, value] : env) replaced = replaced || v.starts_with(name + "=");
        if (!replaced) variables.push_back(v);
    }
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    ToolResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out.contents();
    result.err = err.contents();
    return result;
}

struct BackgroundTool::Files {
    TempFile out;
    TempFile err;
};

BackgroundTool::BackgroundTool(const std::vector<std::string>& args) : files_(new Files) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, files_->out.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, files_->err.fd(), STDERR_FILENO);
    std::vector<std::string> words = {TAVORNE_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, TAVORNE_TOOL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        delete files_;
        throw std::runtime_error("cannot start the tool");
    }
    pid_ = pid;
}

BackgroundTool::~BackgroundTool() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    delete files_;
}

std::string BackgroundTool::out() const { return files_->out.contents(); }
std::string BackgroundTool::err() const { return files_->err.contents(); }

namespace {

bool waitFor(const std::function<std::string()>& read, const std::string& text) {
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
    ToolResult result;
    if (pid_ <= 0) return result;
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    pid_ = -1;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out();
    result.err = err();
    return result;
}

}  // namespace tavorne::tooltest
