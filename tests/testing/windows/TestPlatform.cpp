// TestPlatform on Windows: the C runtime's TZ; no FIFOs, no immutable attribute and no
// address-space limit for a running process.
#include "TestPlatform.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <optional>
#include <stdexcept>

namespace tavorne::testing {

void setTimeZone(const char* zone) {
    ::_putenv_s("TZ", zone != nullptr ? zone : "");
    ::_tzset();
}

namespace {

// Whether local time at the epoch shows `zone`'s offset as the C runtime reads it: the
// hours of a "XXX-h" or "XXXh" zone (east of UTC is negative in TZ syntax).
bool zoneInEffect(const char* zone) {
    const char* p = zone;
    while (*p != '\0' && (*p < '0' || *p > '9') && *p != '-' && *p != '+') ++p;
    const int west = std::atoi(p);
    std::time_t t = 12 * 3600;  // noon, so that the day does not change
    const std::tm* l = std::localtime(&t);
    return l != nullptr && l->tm_hour == 12 - west;
}

// `arg` quoted for a command line as the C runtime splits it: backslashes are literal
// except before a quote, where they are doubled, and the quote itself is escaped.
std::string quoted(const std::string& arg) {
    std::string q = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            q.append(backslashes * 2 + 1, '\\');
        } else {
            q.append(backslashes, '\\');
        }
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    q += '"';
    return q;
}

// A temporary file with an inheritable handle for a child's standard stream; removed
// with the object.
class TempFile {
public:
    TempFile() {
        char dir[MAX_PATH + 1];
        char name[MAX_PATH + 1];
        if (::GetTempPathA(sizeof dir, dir) == 0 || ::GetTempFileNameA(dir, "tav", 0, name) == 0) {
            throw std::runtime_error("cannot make a temporary file");
        }
        path_ = name;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        handle_ = ::CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path_);
    }
    ~TempFile() {
        ::CloseHandle(handle_);
        ::DeleteFileA(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    HANDLE handle() const { return handle_; }
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Environment variables of this process set for the span of a scope and put back
// afterwards (a variable that was not set is emptied, which removes it).
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const EnvironmentChanges& changes) {
        for (const auto& [name, value] : changes) {
            const char* old = std::getenv(name.c_str());
            previous_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            setEnvironment(name.c_str(), value.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : previous_) setEnvironment(name.c_str(), value ? value->c_str() : "");
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const EnvironmentChanges& changes) {
    // The changes are made in this process for the span of the run; the child inherits
    // them.
    const ScopedEnvironment environment(changes);
    TempFile out;
    TempFile err;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE input = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr);
    std::string commandLine = quoted(program);
    for (const std::string& a : args) commandLine += " " + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out.handle();
    startup.hStdError = err.handle();
    PROCESS_INFORMATION process{};
    // Under Wine on a busy machine a start is now and then refused for a moment; a few
    // more tries, spaced out, tell that apart from a program that cannot start at all.
    BOOL started = FALSE;
    DWORD why = 0;
    for (int attempt = 0; attempt < 5 && started == 0; ++attempt) {
        if (attempt > 0) ::Sleep(200U * static_cast<DWORD>(attempt));
        started = ::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &startup, &process);
        if (started == 0) why = ::GetLastError();
    }
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    if (started == 0) {
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(why) + ")");
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ProgramResult result;
    if (::GetExitCodeProcess(process.hProcess, &code) != 0) result.exitCode = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    result.out = out.contents();
    result.err = err.contents();
    return result;
}

void* loadLibrary(const std::string& path, std::string& error) {
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr) error = "LoadLibraryA failed with error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* library, const char* name) {
    const FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(library), name);
    void* address = nullptr;
    static_assert(sizeof address == sizeof symbol);
    std::memcpy(&address, &symbol, sizeof address);
    return address;
}

void setEnvironment(const char* name, const char* value) { ::_putenv_s(name, value); }

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setTimeZone(zone);
    honoured_ = zoneInEffect(zone);
}

ScopedTimeZone::~ScopedTimeZone() { setTimeZone(previous_ ? previous_->c_str() : nullptr); }

bool localTimeBefore1970() { return false; }

bool makeFifo(const std::filesystem::path&) { return false; }
bool makeZeroDevice(const std::filesystem::path&) { return false; }

void releaseFifoReader(const std::filesystem::path&) {}

bool setImmutable(const std::filesystem::path&, bool) { return false; }

bool limitAddressSpace(std::uint64_t) { return false; }

bool canLimitAddressSpace() { return false; }

std::size_t openHandleCount() {
    // Handle values are small multiples of 4, the lowest free one taken first; each one
    // that answers is open. (Wine's GetProcessHandleCount answers 0.) A test process
    // holds a few dozen, far below the bound.
    std::size_t open = 0;
    for (std::uintptr_t value = 4; value < (std::uintptr_t{1} << 12); value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0) ++open;
    }
    return open;
}

bool openHandleCountIsFilesOnly() { return false; }

std::string characterDevicePath() { return "NUL"; }

std::size_t heapBytesInUse() {
    std::size_t used = 0;
    _HEAPINFO entry{};
    while (::_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) used += entry._size;
    }
    return used;
}

}  // namespace tavorne::testing
