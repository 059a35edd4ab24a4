// Stop requests over SIGINT and SIGTERM: a handler that notes the signal's number.
#include "support/StopSignal.h"

#include <csignal>

#include <atomic>

namespace tavorne {

namespace {

// While a StopSignalScope lives, SIGINT and SIGTERM only record themselves in two atomics that
// ordinary code polls. Its destructor puts the earlier actions back, and endByNotedStopSignal can
// end the process by the noted signal. The earlier actions are saved in globals, so scopes must
// not overlap.
std::atomic<int> gNoted{0};
std::atomic<bool> gRequested{false};
struct sigaction gOldInt {};
struct sigaction gOldTerm {};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler touches only lock-free atomics");

extern "C" void noteStopSignal(int signal) {
    gNoted.store(signal);
    // Stored after the number, so code that sees the request also finds its signal.
    gRequested.store(true);
}

}  // namespace

StopSignalScope::StopSignalScope() noexcept {
    // Only the request is cleared; a number noted in an earlier scope stays.
    gRequested.store(false);
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // file work goes on; the request is looked for between steps
    ::sigaction(SIGINT, &action, &gOldInt);
    ::sigaction(SIGTERM, &action, &gOldTerm);
}

StopSignalScope::~StopSignalScope() {
    ::sigaction(SIGINT, &gOldInt, nullptr);
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
}

bool StopSignalScope::requested() noexcept { return gRequested.load(); }

int stopSignalNoted() noexcept { return gNoted.load(); }

void endByNotedStopSignal() noexcept {
    const int signal = gNoted.load();
    if (signal == 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // A blocked signal would stay pending after raise, and the process would run on.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
}

}  // namespace tavorne
