// Change notification over inotify, stop requests over SIGINT and SIGTERM, both waited
// for in one ppoll: the two signals stay blocked except inside ppoll, so a request that
// comes between two waits is answered by the next one instead of being lost.
#include "support/ChangeWatch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavorne {

namespace {

std::atomic<bool> gStopRequested{false};

extern "C" void onStopSignal(int) { gStopRequested.store(true); }

}  // namespace

struct ChangeWatch::State {
    int fd = -1;
    sigset_t waitMask{};  // the mask inside ppoll: the caller's, with the two signals open
    sigset_t callerMask{};
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
};

ChangeWatch::ChangeWatch(const std::string& directory, bool poll) : state_(std::make_unique<State>()) {
    gStopRequested.store(false);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignals, &state_->callerMask);
    state_->waitMask = state_->callerMask;
    sigdelset(&state_->waitMask, SIGINT);
    sigdelset(&state_->waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &state_->oldInt);
    ::sigaction(SIGTERM, &action, &state_->oldTerm);
    if (poll) return;
    state_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state_->fd < 0) return;
    constexpr std::uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(state_->fd, directory.c_str(), kEvents) < 0) {
        ::close(state_->fd);
        state_->fd = -1;
    }
}

ChangeWatch::~ChangeWatch() {
    if (state_->fd >= 0) ::close(state_->fd);
    ::sigaction(SIGINT, &state_->oldInt, nullptr);
    ::sigaction(SIGTERM, &state_->oldTerm, nullptr);
    ::sigprocmask(SIG_SETMASK, &state_->callerMask, nullptr);
}

bool ChangeWatch::notifies() const noexcept { return state_->fd >= 0; }

ChangeWatch::Wake ChangeWatch::wait(std::int64_t timeoutMilliseconds) noexcept {
    if (gStopRequested.load()) return Wake::Stop;
    const std::int64_t ms = timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds;
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(ms / 1000);
    timeout.tv_nsec = static_cast<long>(ms % 1000 * 1000000);
    pollfd p{};
    p.fd = state_->fd;
    p.events = POLLIN;
    const int ready = ::ppoll(&p, state_->fd >= 0 ? 1 : 0, &timeout, &state_->waitMask);
    if (gStopRequested.load()) return Wake::Stop;
    if (ready <= 0) return Wake::TimedOut;  // a timeout, or an interrupted wait
    // Drain the events: the caller looks at the files again, whatever they were.
    alignas(inotify_event) char buffer[4096];
    while (::read(state_->fd, buffer, sizeof buffer) > 0) {
    }
    return Wake::Changed;
}

std::optional<std::uint64_t> fileIdentity(const std::string& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace tavorne
