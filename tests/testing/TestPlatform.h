// What the tests need from the platform beyond the library's own support layer: the
// process's time zone, FIFOs, the immutable attribute, an address-space limit and a
// character device. One source per platform (testing/linux/, testing/windows/), picked
// by the build. Where a platform has no such thing the call says so (false), and the
// test skips with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavorne::testing {

// Sets TZ to `zone` (unsets it when null) and has the C runtime read it again.
void setTimeZone(const char* zone);

// Sets the process's time zone to `zone` (TZ syntax) for the span of a scope and puts
// the previous setting back afterwards. On Windows under Wine the C runtime follows
// the machine's zone and ignores TZ: see honoured().
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // Whether the zone set by this scope is the one local time now follows: checked by
    // converting a few times with it, so false also when the platform ignores TZ.
    bool honoured() const { return honoured_; }

private:
    std::optional<std::string> previous_;
    bool honoured_ = false;
};

// Whether the platform converts times before 1970 to local time (Windows' C runtime
// refuses them).
bool localTimeBefore1970();

// Whether local time equals UTC in this process for the whole range of 32-bit times.
bool localTimeIsUtc();

// Makes a FIFO at `path`; false where the platform has none (Windows).
bool makeFifo(const std::filesystem::path& path);
// A character device that reads as endless zero bytes (as /dev/zero) at `path`; false
// where the platform or the user cannot make one.
bool makeZeroDevice(const std::filesystem::path& path);
// Opens and closes a writer of the FIFO at `path` without blocking, which frees a
// reader blocked in its open.
void releaseFifoReader(const std::filesystem::path& path);

// Sets or clears the immutable attribute of `path`; false when the file system, the
// process or the platform cannot.
bool setImmutable(const std::filesystem::path& path, bool on);

// Limits the address space of the calling process to `bytes`; false where the platform
// has no such limit for a running process.
bool limitAddressSpace(std::uint64_t bytes);
bool canLimitAddressSpace();

// The number of files (descriptors, handles) the process holds open.
std::size_t openHandleCount();
// Whether openHandleCount() counts open files alone (Linux's descriptors). On Windows it
// counts every kernel handle, a thread's and an event's too, so a bound on files taken
// from it while threads start and end does not hold.
bool openHandleCountIsFilesOnly();

// A character device that every process can open ("/dev/null", "NUL").
std::string characterDevicePath();

// True when a file made read-only (std::filesystem::permissions without write bits)
// refuses this process an open for writing; tried once on a file of its own. Not for
// root on Linux, which passes mode bits, nor under Wine run by root.
bool readOnlyFilesRefuseWriting();

// Bytes of the C runtime's heap in use.
std::size_t heapBytesInUse();

// What a program run to its end left behind.
struct ProgramResult {
    int exitCode = -1;  // -1: did not exit normally
    std::string out;
    std::string err;
};

// Environment variables set (or replaced) for one program, e.g. {"TZ", "XST-2"}.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `args` (no shell: each argument reaches it as given), standard
// input empty, standard output and error collected, in this process's environment with
// `changes` laid over it, and waits for it. Throws std::runtime_error when it cannot be
// started.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const EnvironmentChanges& changes = {});

// Loads the shared library at `path` as a host does (dlopen, LoadLibraryA); null and a
// reason in `error` when it cannot. The library stays loaded for the process's life.
void* loadLibrary(const std::string& path, std::string& error);
// The address of the function `name` exported by `library` (dlsym, GetProcAddress), or
// null.
void* findSymbol(void* library, const char* name);

// Sets an environment variable of this process (inherited by programs it runs).
void setEnvironment(const char* name, const char* value);

}  // namespace tavorne::testing
