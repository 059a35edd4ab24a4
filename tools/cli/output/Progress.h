// A progress line for long work of a command, on the console's error stream:
// "tavorne: export: 12345 of 200000 messages (6%)", rewritten in place (carriage return,
// erase to the end of the line) at most every 100 ms once the work has run for a
// second, and only when the error stream is a terminal: never in a pipe, a file or a
// log. finish() (and the destructor) erases it; a command erases it before it writes
// anything else to the error stream, and to the output when that is the same terminal.
//
//   Progress progress(console, "export", "messages", selected);
//   for (...) { ...; progress.advance(); }
//   progress.finish();
//
// Shared by the commands that walk many messages or files (list, check, export, and
// recover for its copy, per file). Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "Console.h"

namespace tavorne::cli {

class Progress {
public:
    // `total` is the amount of work in `unit`s, or -1 when it is not known beforehand.
    // With `whenOutputIsNotTerminal`, no line is shown while the output goes to the
    // terminal too (rows scrolling by are progress enough).
    Progress(Console& console, std::string what, std::string unit, std::int64_t total,
             bool whenOutputIsNotTerminal = false);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The clock is read once every `units` done (256 unless told): 1 for units that each
    // take long, such as whole files.
    void lookEvery(std::int64_t units) noexcept { checkEvery_ = units > 0 ? units : 1; }

    // One more unit done (cheap: the clock is read once in a while).
    void advance(std::int64_t units = 1);
    // The amount done so far, when the caller counts it itself.
    void set(std::int64_t done);
    // Erases the line, if one is shown; advance() may show it again.
    void clear();
    // Erases the line; nothing more is shown.
    void finish();

    bool enabled() const noexcept { return enabled_; }
    std::int64_t done() const noexcept { return done_; }

private:
    void maybeShow();

    Console& console_;
    std::string what_;
    std::string unit_;
    std::int64_t total_;
    bool enabled_;
    bool shown_ = false;
    std::int64_t done_ = 0;
    std::int64_t checkEvery_ = 256;
    std::int64_t nextCheck_ = 0;  // done_ at which the clock is read again
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace tavorne::cli
