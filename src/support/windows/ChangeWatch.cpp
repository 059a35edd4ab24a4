// Change notification over FindFirstChangeNotificationW, stop requests over the console
// control handler (Ctrl+C, Ctrl+Break, the console's close), both waited for in one
// WaitForMultipleObjects. With `poll`, or when the directory cannot be watched, only
// the stop event and the timeout end a wait.
#include "support/ChangeWatch.h"

#include <windows.h>

#include <atomic>

#include "WidePath.h"

namespace tavorne {

namespace {

// A console handler is given only the event type, so it reaches the stop event through this
// global; atomic because the system calls the handler on another thread.
std::atomic<HANDLE> gStopEvent{nullptr};

BOOL WINAPI onConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            if (HANDLE stop = gStopEvent.load()) ::SetEvent(stop);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// Each member starts as the value its creating call returns on failure, so one test covers both
// "not made" and "failed".
struct ChangeWatch::State {
    HANDLE change = INVALID_HANDLE_VALUE;
    HANDLE stop = nullptr;
};

ChangeWatch::ChangeWatch(const std::string& directory, bool poll) : state_(std::make_unique<State>()) {
    // Manual reset: once a stop is requested the event stays set, and later waits report Stop too.
    state_->stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    gStopEvent.store(state_->stop);
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    if (poll) return;
    std::wstring wide;
    try {
        wide = widePath(directory);
    } catch (...) {
        return;  // polled
    }
    if (wide.empty()) return;
    // FALSE leaves subdirectories out. A failure needs no check, as it leaves the same value as
    // polling.
    state_->change = ::FindFirstChangeNotificationW(
        wide.c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
}

ChangeWatch::~ChangeWatch() {
    ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
    gStopEvent.store(nullptr);
    if (state_->change != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(state_->change);
    if (state_->stop != nullptr) ::CloseHandle(state_->stop);
}

bool ChangeWatch::notifies() const noexcept { return state_->change != INVALID_HANDLE_VALUE; }

ChangeWatch::Wake ChangeWatch::wait(std::int64_t timeoutMilliseconds) noexcept {
    // The stop event comes first because the lowest signalled index is returned: a stop wins over
    // a simultaneous change.
    HANDLE handles[2] = {state_->stop, state_->change};
    const DWORD count = state_->change != INVALID_HANDLE_VALUE ? 2 : 1;
    // Clamped so that no value becomes INFINITE: -5 gives 0, an immediate check, and 3000000000
    // gives 2147483647.
    const DWORD ms = timeoutMilliseconds < 0 ? 0
                     : timeoutMilliseconds > 0x7FFFFFFF ? 0x7FFFFFFF
                                                        : static_cast<DWORD>(timeoutMilliseconds);
    if (state_->stop == nullptr) {
        ::Sleep(ms);
        return Wake::TimedOut;
    }
    const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, ms);
    if (r == WAIT_OBJECT_0) return Wake::Stop;
    // The notification must be re-armed, or its handle stays signalled and the next wait returns
    // at once.
    if (r == WAIT_OBJECT_0 + 1) {
        ::FindNextChangeNotification(state_->change);
        return Wake::Changed;
    }
    return Wake::TimedOut;
}

std::optional<std::uint64_t> fileIdentity(const std::string& path) noexcept {
    std::wstring wide;
    try {
        wide = widePath(path);
    } catch (...) {
        return std::nullopt;
    }
    if (wide.empty()) return std::nullopt;
    // Access 0 asks for metadata only, so no read permission is needed; FILE_FLAG_BACKUP_SEMANTICS
    // lets directories open too.
    HANDLE file = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!ok) return std::nullopt;
    const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // The shift keeps the serial's low 24 bits, in bits 40 to 63: serial 0x12345678 becomes
    // 0x3456780000000000 before it is mixed into the index.
    return index ^ (static_cast<std::uint64_t>(info.dwVolumeSerialNumber) << 40);
}

}  // namespace tavorne
