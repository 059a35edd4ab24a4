// Failures that end a command with a one-line message and a chosen exit status.
#pragma once

#include <stdexcept>
#include <string>

#include "ExitCode.h"

namespace tavorne::cli {

// Thrown for a bad command line; the tool prints the message and exits with kExitUsage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown when a command must stop with `code` (3, 4, 1 ...) after a one-line message.
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const noexcept { return code_; }

private:
    ExitCode code_;
};

}  // namespace tavorne::cli
