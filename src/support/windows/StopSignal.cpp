// Stop requests over the console's control events (Ctrl+C, Ctrl+Break, close): a
// handler, run by the system on a thread of its own, that notes the event.
#include "support/StopSignal.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace tavorne {

namespace {

std::atomic<int> gNoted{0};
std::atomic<bool> gRequested{false};

BOOL WINAPI noteStopEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            gNoted.store(static_cast<int>(event) + 1);
            gRequested.store(true);
            // The system ends the process soon after a close event's handler returns;
            // give the work a moment to clean up first.
            if (event == CTRL_CLOSE_EVENT) ::Sleep(2000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

StopSignalScope::StopSignalScope() noexcept {
    gRequested.store(false);
    ::SetConsoleCtrlHandler(noteStopEvent, TRUE);
}

StopSignalScope::~StopSignalScope() { ::SetConsoleCtrlHandler(noteStopEvent, FALSE); }

bool StopSignalScope::requested() noexcept { return gRequested.load(); }

int stopSignalNoted() noexcept { return gNoted.load(); }

void endByNotedStopSignal() noexcept {
    if (gNoted.load() == 0) return;
    std::fflush(nullptr);
    ::ExitProcess(0xC000013Au);
}

}  // namespace tavorne
