// Whether a standard stream of the process is an interactive terminal, or a stream a
// regular file, implemented per platform. Used by the command-line tool to decide
// whether to show progress, and how to hand its output on.
#pragma once

#include <cstdio>

namespace tavorne {

enum class StandardStream { Input, Output, Error };

// True when `stream` is connected to a terminal; false otherwise or when it cannot be
// told. Safe from any thread.
bool isTerminal(StandardStream stream) noexcept;

// True when `stream` writes to a regular file (not a terminal, a pipe, a socket or a
// device such as /dev/null); false otherwise or when it cannot be told.
bool isRegularFile(std::FILE* stream) noexcept;

// Has standard output and standard error pass line ends through unchanged: "\n" stays
// "\n" on Windows too, where text mode would make it "\r\n". Nothing to do on Linux.
// Call before anything is written.
void useUntranslatedLineEnds() noexcept;

// Has a console show the UTF-8 the program writes (Windows: the console's output code
// page becomes UTF-8 until the program ends, then the one it had is put back). Output
// to a file or a pipe is bytes either way. Nothing to do on Linux.
void showUtf8OnConsole() noexcept;

}  // namespace tavorne
