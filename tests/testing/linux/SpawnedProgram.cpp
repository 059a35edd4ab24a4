// SpawnedProgram over posix_spawn and waitpid.
#include "SpawnedProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace tavorne::testing {

namespace {

// A temporary file that is removed with the object.
class TempFile {
public:
    TempFile() {
        std::string name = (std::filesystem::temp_directory_path() / "tavorne-run-XXXXXX").string();
        // mkstemp replaces the six X characters in place, so the name is stored only afterwards.
        fd_ = ::mkstemp(name.data());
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
    // Opens the file anew by path. Reading through fd_ would move the offset that the running
    // program shares through its duplicated descriptor, and its next output would land in the
    // wrong place.
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

struct SpawnedProgram::Files {
    TempFile out;
    TempFile err;
};

SpawnedProgram::SpawnedProgram(const std::string& program, const std::vector<std::string>& args,
                               const EnvironmentChanges& changes)
    : files_(std::make_unique<Files>()) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The file actions run in the child, so this process keeps its own standard streams.
    posix_spawn_file_actions_adddup2(&actions, files_->out.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, files_->err.fd(), STDERR_FILENO);
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    // These pointers refer into the strings of words, which must not change or go away before the
    // spawn. The program path itself becomes argument 0.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The process's environment with `changes` laid over it.
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        bool replaced = false;
        // The "=" belongs to the comparison: a change to TZ replaces "TZ=UTC" but leaves
        // "TZDIR=/x" alone.
        for (const auto& [name, value] : changes) replaced = replaced || v.starts_with(name + "=");
        if (!replaced) variables.push_back(v);
    }
    for (const auto& [name, value] : changes) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // Returns an error number instead of setting errno, and takes the path as given without
    // searching PATH.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    pid_ = pid;
}

// SIGKILL cannot be caught or ignored, so the wait that follows ends, and it reaps the child so
// that no zombie stays behind.
SpawnedProgram::~SpawnedProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string SpawnedProgram::out() const { return files_->out.contents(); }
std::string SpawnedProgram::err() const { return files_->err.contents(); }

void SpawnedProgram::signal(int signal) {
    // The guard matters: kill with 0 or -1 would reach the process group or every process it may
    // signal.
    if (pid_ > 0) ::kill(pid_, signal);
}

ProgramResult SpawnedProgram::wait() {
    ProgramResult result;
    // A second wait finds the child already reaped and answers exit code -1 with empty output.
    if (pid_ <= 0) return result;
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    // The system may give the reaped id to another process, so signal and the destructor must no
    // longer use it.
    pid_ = -1;
    // A program that exits with 3 gives 3; one ended by a signal gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out();
    result.err = err();
    return result;
}

}  // namespace tavorne::testing
