// Requests to stop (SIGINT and SIGTERM on Linux; Ctrl+C, Ctrl+Break and the console's
// close on Windows) noted instead of ending the process at once, for as long as a
// StopSignalScope lives, so that a long piece of work (the tool's recover) can look
// for the request between its steps, undo what it started and end by itself.
// Implemented per platform (support/linux/StopSignal.cpp, support/windows/StopSignal.cpp).
// One scope at a time per process; the scope's owner makes it and ends it on one thread.
#pragma once

namespace tavorne {

class StopSignalScope {
public:
    // Notes the requests from now on (the handlers the process had are kept aside).
    StopSignalScope() noexcept;
    // Puts the process's own handling back; a request noted meanwhile stays noted
    // (stopSignalNoted()).
    ~StopSignalScope();
    StopSignalScope(const StopSignalScope&) = delete;
    StopSignalScope& operator=(const StopSignalScope&) = delete;

    // True once a request arrived while the scope lived. Safe from any thread.
    static bool requested() noexcept;
};

// The request noted by the last scope, if any: the signal's number on Linux (SIGINT,
// SIGTERM), the console event's number + 1 on Windows; 0 when none arrived.
int stopSignalNoted() noexcept;

// Ends the process the way the noted request would have ended it had nobody noted it
// (Linux: the signal raised again with its default action, so a parent sees the
// process killed by it; Windows: exit status 0xC000013A, STATUS_CONTROL_C_EXIT).
// Returns only when no request was noted.
void endByNotedStopSignal() noexcept;

}  // namespace tavorne
