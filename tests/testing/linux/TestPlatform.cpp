// TestPlatform on Linux: TZ and tzset, mkfifo, the immutable flag through ioctl,
// setrlimit.
#include "TestPlatform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "SpawnedProgram.h"

namespace tavorne::testing {

void setTimeZone(const char* zone) {
    if (zone != nullptr) {
        ::setenv("TZ", zone, 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const EnvironmentChanges& changes) {
    // The temporary lives until the end of this statement, so wait has copied the output into the
    // result before the files are removed.
    return SpawnedProgram(program, args, changes).wait();
}

void* loadLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW resolves the library's symbols during loading, so an undefined function is reported
    // here and not at its first call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = ::dlerror();
    return handle;
}

void* findSymbol(void* library, const char* name) { return ::dlsym(library, name); }

void setEnvironment(const char* name, const char* value) { ::setenv(name, value, 1); }

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    // Copied into a string, because the environment change below may invalidate the pointer from
    // getenv.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setTimeZone(zone);
    honoured_ = true;
}

// An unset TZ and an empty one are different settings, so a missing previous value unsets the
// variable.
ScopedTimeZone::~ScopedTimeZone() { setTimeZone(previous_ ? previous_->c_str() : nullptr); }

bool localTimeBefore1970() { return true; }

bool makeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool makeZeroDevice(const std::filesystem::path& path) {
    // Device 1, 5 is the one behind /dev/zero on Linux. Making a device node needs privilege, so
    // an ordinary user gets false.
    return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
}

void releaseFifoReader(const std::filesystem::path& path) {
    // With O_NONBLOCK the open fails at once when no reader is there, instead of waiting for one.
    const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
}

bool setImmutable(const std::filesystem::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes and the others are
    // written back as they were.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

bool limitAddressSpace(std::uint64_t bytes) {
    rlimit limit{};
    // Lowering the hard limit too means an unprivileged process cannot raise it again, so the
    // limit holds for the rest of its life.
    limit.rlim_cur = limit.rlim_max = bytes;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

bool canLimitAddressSpace() { return true; }

std::size_t openHandleCount() {
    std::error_code ec;
    std::size_t n = 0;
    // The descriptor that the iteration itself holds is listed as well; it is in both of two
    // counts and cancels out when they are compared.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

bool openHandleCountIsFilesOnly() { return true; }

std::string characterDevicePath() { return "/dev/null"; }

std::size_t heapBytesInUse() {
    const struct mallinfo2 m = ::mallinfo2();
    // Large blocks are mapped separately and counted only in hblkhd, so both figures are needed.
    return m.uordblks + m.hblkhd;
}

}  // namespace tavorne::testing
