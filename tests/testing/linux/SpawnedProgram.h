// A program started with posix_spawn, standard input empty and standard output and
// error going to temporary files, for runProgram and for tests that keep a program
// running in the background and stop it with a signal. Linux only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TestPlatform.h"

namespace tavorne::testing {

class SpawnedProgram {
public:
    // Starts `program` with `args` (no shell) in this process's environment with
    // `changes` laid over it. Throws std::runtime_error when it cannot be started.
    SpawnedProgram(const std::string& program, const std::vector<std::string>& args,
                   const EnvironmentChanges& changes = {});
    ~SpawnedProgram();  // kills the program if it still runs
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    // What the program has written so far.
    std::string out() const;
    std::string err() const;

    // Sends `signal` to the program while it runs.
    void signal(int signal);
    // Waits for the program to end: its exit status and all it wrote. Throws
    // std::runtime_error when the wait fails.
    ProgramResult wait();

private:
    struct Files;
    std::unique_ptr<Files> files_;
    int pid_ = -1;
};

}  // namespace tavorne::testing
