// Waiting for something to change in one directory, or for the user to ask the process
// to stop; implemented per platform. Used by the command-line tool's `list --follow` and
// `serve`.
//
// A watch either has the platform notify it of changes to the directory's entries
// (files created, written, truncated, deleted or renamed: inotify on Linux) or, when
// asked to poll or when the platform cannot notify, simply wakes when its wait times
// out; the caller then looks at the files again either way. While a watch exists, the
// requests to stop (SIGINT and SIGTERM on Linux; Ctrl+C and the console's close on
// Windows) do not end the process: they end the current or next wait with Stop.
// One watch per process at a time; not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavorne {

class ChangeWatch {
public:
    enum class Wake { Changed, TimedOut, Stop };

    // Watches `directory`; `poll` asks for no notification (timeouts only).
    ChangeWatch(const std::string& directory, bool poll);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // True when the platform notifies this watch of changes.
    bool notifies() const noexcept;

    // Waits until a change is notified, `timeoutMilliseconds` have passed, or a request
    // to stop has come (also one that came before the call and was not yet answered).
    Wake wait(std::int64_t timeoutMilliseconds) noexcept;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// What tells one file apart from another that later takes its name (device and inode
// on Linux); none when the file cannot be looked at.
std::optional<std::uint64_t> fileIdentity(const std::string& path) noexcept;

}  // namespace tavorne
