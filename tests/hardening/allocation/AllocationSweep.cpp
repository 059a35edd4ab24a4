// The allocation-failure sweep: a host of libtavorne.so (and of the storage and the
// tool, compiled in) that runs one operation under an allocator that fails on request.
//
//   tavorne-alloc-sweep library  FAMILY LIMIT PEEKS DIR   TavOpen(DIR), PEEKS peeks without
//                                                         and with the body, TavClose
//   tavorne-alloc-sweep archive  FAMILY LIMIT PEEKS DIR   the same over a storage in mode "2"
//                                                         (with its archive companion)
//   tavorne-alloc-sweep tool     FAMILY LIMIT WORDS...    one command of the tavorne tool
//
// FAMILY is "new" (every form of operator new) or "malloc" (malloc, calloc, realloc and
// the aligned forms; only in a build without sanitizers). A first child process runs
// the operation once, counting the family's allocations (N) and recording the answers.
// Then, for each k (every k up to N when LIMIT is 0 or N <= LIMIT; else LIMIT values of
// k spread evenly from 1 to N), one child fails the k-th allocation only and one fails
// the k-th and every later one. Each child is a fork of this program taken before the
// library was ever called, so every child starts from a fresh library. A child checks:
//   - the library: TavOpen and TavClose answer 0; every peek answers what it answered
//     with memory (with the same result and body bytes), QERR_IO, or QERR_NOT_OPEN (and
//     then every peek does: no storage); on every non-zero answer the caller's result
//     record and body buffer are untouched;
//   - the tool: the exit status, output and diagnostics of the run with memory, or exit
//     status 5 after the diagnostics of the run with memory up to some line, and then
//     exactly one line on standard error that says it ran out of memory;
//   - then, with memory back, the same operation gives exactly the answers of the run
//     with memory (for the archive storage: with its companion);
//   - the blocks handed out and given back balance as in the run with memory (under the
//     address sanitizer the leak check at the child's exit checks this as well).
// The parent checks that no child died by a signal (abort, crash, sanitizer report) or
// failed its checks, and prints one summary line. Exit status 0 when every child passed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Sanitizers.h"
#if defined(TAVORNE_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "FailingAllocator.h"
#include "Tool.h"
#include "api/PeekMessage.h"
#include "storage/QStorage.h"
#include "tavorne/tavorne.h"

namespace {

using tavorne::alloctest::Family;
using tavorne::alloctest::Plan;

constexpr int kMaxPeeks = 64;
constexpr std::size_t kBodyBufferSize = 32 * 1024;
constexpr unsigned char kFill = 0xA5;
constexpr std::size_t kMaxOutput = 64 * 1024;
constexpr std::int32_t kSizeLimit = 0x1400000;
constexpr int kToolOutOfMemory = 5;
constexpr int kChildTimeLimitSeconds = 30;

enum class Target { Library, Archive, Tool };

// Everything a run of the operation answered, compared between runs. Plain data, so
// that it crosses a pipe as bytes and needs no allocation to fill.
struct Answers {
    // The library and the archive storage.
    std::int32_t openCode = 0;
    std::int32_t closeCode = 0;
    std::int32_t peekCount = 0;
    std::int32_t codes[2 * kMaxPeeks] = {};
    std::uint64_t hashes[2 * kMaxPeeks] = {};  // result record and body buffer after the peek
    bool untouched[2 * kMaxPeeks] = {};        // both still hold the fill bytes
    bool archivePresent = false;
    // The tool.
    int exitCode = 0;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    char out[kMaxOutput] = {};
    char err[4096] = {};
};

// What the run with memory reports to the parent.
struct Reference {
    std::uint64_t counted = 0;
    std::uint64_t countedOpen = 0;   // library and archive: during the open
    std::uint64_t countedPeeks = 0;  // during the peeks
    std::int64_t blockBalance = 0;   // blocks handed out minus given back over the run
    Answers answers;
};

struct Settings {
    Target target = Target::Library;
    Family family = Family::OperatorNew;
    std::uint64_t limit = 0;
    int peeks = 0;
    std::string directory;
    std::vector<std::string> words;  // the tool's command line
};

// The caller's buffers of the peeks; static, so that filling them allocates nothing.
PeekResult gResult;
unsigned char gBody[kBodyBufferSize];

// Output files of the tool, each over a memory file with a buffer of its own.
struct CapturedFile {
    int fd = -1;
    std::FILE* file = nullptr;
    char buffer[8192];
};
CapturedFile gToolOut;
CapturedFile gToolErr;

// Where a child writes what it found wrong: the sweep's standard error, kept aside
// when the child sends its own standard output and error (the library's diagnostic
// lines) to nowhere.
int gReportFd = STDERR_FILENO;

std::uint64_t fnv1a(std::uint64_t h, const void* bytes, std::size_t size) noexcept {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ULL;
    }
    return h;
}

bool allFill(const void* bytes, std::size_t size) noexcept {
    const auto* p = static_cast<const unsigned char*>(bytes);
    return std::all_of(p, p + size, [](unsigned char b) { return b == kFill; });
}

// One peek into the fill-filled buffers, recorded as answer `slot`.
template <class Peek>
void recordPeek(Answers& a, int slot, Peek peek) noexcept {
    std::memset(&gResult, kFill, sizeof gResult);
    std::memset(gBody, kFill, sizeof gBody);
    a.codes[slot] = peek(&gResult, gBody);
    a.untouched[slot] = allFill(&gResult, sizeof gResult) && allFill(gBody, sizeof gBody);
    a.hashes[slot] = fnv1a(fnv1a(14695981039346656037ULL, &gResult, sizeof gResult), gBody, sizeof gBody);
}

// The library's round: open, every peek without and with the body, close.
void runLibrary(const Settings& s, Answers& a, Reference* phases) noexcept {
    a.openCode = TavOpen(s.directory.c_str());
    if (phases != nullptr) phases->countedOpen = tavorne::alloctest::counted();
    a.peekCount = s.peeks;
    for (int n = 0; n < s.peeks; ++n) {
        for (std::int32_t withBody = 0; withBody < 2; ++withBody) {
            recordPeek(a, 2 * n + withBody,
                       [&](PeekResult* result, void* body) { return TavPeek(n, withBody, result, body); });
        }
    }
    if (phases != nullptr) phases->countedPeeks = tavorne::alloctest::counted() - phases->countedOpen;
    a.closeCode = TavClose();
}

// The same round over a storage in mode "2", built and destroyed as TavOpen and TavClose
// build and destroy theirs: a storage that cannot be built is no storage.
void runArchive(const Settings& s, Answers& a, Reference* phases) noexcept {
    tavorne::QStorage* storage = nullptr;
    try {
        storage = new tavorne::QStorage("temp", s.directory, "2", kSizeLimit);
    } catch (const std::bad_alloc&) {
        storage = nullptr;
    }
    if (phases != nullptr) phases->countedOpen = tavorne::alloctest::counted();
    a.archivePresent = storage != nullptr && storage->archive() != nullptr;
    a.peekCount = s.peeks;
    for (int n = 0; n < s.peeks; ++n) {
        for (std::int32_t withBody = 0; withBody < 2; ++withBody) {
            recordPeek(a, 2 * n + withBody, [&](PeekResult* result, void* body) {
                return storage != nullptr ? tavorne::peekMessage(*storage, n, withBody, result, body)
                                          : std::int32_t{QERR_NOT_OPEN};
            });
        }
    }
    if (phases != nullptr) phases->countedPeeks = tavorne::alloctest::counted() - phases->countedOpen;
    delete storage;
}

void rewindCapture(CapturedFile& c) noexcept {
    std::fflush(c.file);
    std::rewind(c.file);
    // The capture only shrinks a file of its own; a failure shows in the next read.
    if (::ftruncate(c.fd, 0) != 0) return;
}

std::size_t readCapture(CapturedFile& c, char* dst, std::size_t room) noexcept {
    std::fflush(c.file);
    const ssize_t got = ::pread(c.fd, dst, room, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void runToolCommand(const Settings& s, Answers& a) noexcept {
    rewindCapture(gToolOut);
    rewindCapture(gToolErr);
    tavorne::cli::Console console;
    console.out = gToolOut.file;
    console.err = gToolErr.file;
    a.exitCode = tavorne::cli::runTool(s.words, console);
}

void collectToolOutput(Answers& a) noexcept {
    a.outSize = readCapture(gToolOut, a.out, sizeof a.out);
    a.errSize = readCapture(gToolErr, a.err, sizeof a.err);
}

void runOnce(const Settings& s, Answers& a, Reference* phases) noexcept {
    switch (s.target) {
        case Target::Library:
            runLibrary(s, a, phases);
            break;
        case Target::Archive:
            runArchive(s, a, phases);
            break;
        case Target::Tool:
            runToolCommand(s, a);
            break;
    }
}

bool sameAnswers(const Settings& s, const Answers& x, const Answers& y) noexcept {
    if (s.target == Target::Tool) {
        return x.exitCode == y.exitCode && x.outSize == y.outSize && x.errSize == y.errSize &&
               std::memcmp(x.out, y.out, x.outSize) == 0 && std::memcmp(x.err, y.err, x.errSize) == 0;
    }
    if (x.openCode != y.openCode || x.closeCode != y.closeCode || x.peekCount != y.peekCount ||
        x.archivePresent != y.archivePresent) {
        return false;
    }
    for (int i = 0; i < 2 * x.peekCount; ++i) {
        if (x.codes[i] != y.codes[i] || x.hashes[i] != y.hashes[i] || x.untouched[i] != y.untouched[i]) return false;
    }
    return true;
}

// True when the diagnostics of `a` are those that the run with memory wrote up to some
// line, followed by exactly one line that says the tool ran out of memory.
bool endsWithOneOutOfMemoryLine(const Answers& ref, const Answers& a) noexcept {
    if (a.errSize == 0 || a.err[a.errSize - 1] != '\n') return false;
    std::size_t lastStart = a.errSize - 1;
    while (lastStart > 0 && a.err[lastStart - 1] != '\n') --lastStart;
    if (lastStart > ref.errSize || std::memcmp(a.err, ref.err, lastStart) != 0) return false;
    if (lastStart < ref.errSize && lastStart > 0 && ref.err[lastStart - 1] != '\n') return false;
    const std::string_view last(a.err + lastStart, a.errSize - lastStart);
    return last.starts_with("tavorne: ") && last.find("out of memory") != std::string_view::npos;
}

// The checks of a run under failing allocations against the run with memory. Writes
// the first violation to standard error; true when there is none.
bool acceptableUnderFailure(const Settings& s, const Answers& ref, const Answers& a, const char* what) noexcept {
    if (s.target == Target::Tool) {
        if (sameAnswers(s, ref, a)) return true;
        if (a.exitCode == kToolOutOfMemory && endsWithOneOutOfMemoryLine(ref, a)) return true;
        ::dprintf(gReportFd, "%s: exit %d (with memory %d), %zu bytes on standard error: %.*s\n", what, a.exitCode,
                     ref.exitCode, a.errSize, static_cast<int>(std::min<std::size_t>(a.errSize, 300)), a.err);
        return false;
    }
    if (a.openCode != 0 || a.closeCode != 0) {
        ::dprintf(gReportFd, "%s: open answered %d, close %d\n", what, a.openCode, a.closeCode);
        return false;
    }
    const bool noStorage = a.peekCount > 0 && a.codes[0] == QERR_NOT_OPEN;
    for (int i = 0; i < 2 * a.peekCount; ++i) {
        const int code = a.codes[i];
        if (noStorage != (code == QERR_NOT_OPEN)) {
            ::dprintf(gReportFd, "%s: peek %d answered %d, peek 0 answered %d\n", what, i, code, a.codes[0]);
            return false;
        }
        if (code != 0 && !a.untouched[i]) {
            ::dprintf(gReportFd, "%s: peek %d answered %d and wrote to the caller's buffers\n", what, i, code);
            return false;
        }
        const bool asWithMemory = code == ref.codes[i] && (code != 0 || a.hashes[i] == ref.hashes[i]);
        if (!asWithMemory && code != QERR_IO && code != QERR_NOT_OPEN) {
            ::dprintf(gReportFd, "%s: peek %d answered %d, with memory %d%s\n", what, i, code, ref.codes[i],
                         code == ref.codes[i] ? " (other bytes)" : "");
            return false;
        }
    }
    return true;
}

[[noreturn]] void finishChild(int status) noexcept {
    std::fflush(stderr);
    std::exit(status);  // not _exit: the leak check of the address sanitizer runs at exit
}

// The run with memory: the run, then the run again (as every failing child does, so
// that one-time costs appear alike), reported to the parent through `fd`.
[[noreturn]] void referenceChild(const Settings& s, int fd) noexcept {
    static Reference ref;
    static Answers again;
    const std::int64_t before = tavorne::alloctest::liveBlocks();
    tavorne::alloctest::arm(s.family, Plan::CountOnly, 0);
    runOnce(s, ref.answers, &ref);
    ref.counted = tavorne::alloctest::disarm();
    if (s.target == Target::Tool) collectToolOutput(ref.answers);
    runOnce(s, again, nullptr);
    if (s.target == Target::Tool) collectToolOutput(again);
    ref.blockBalance = tavorne::alloctest::liveBlocks() - before;
    if (!sameAnswers(s, ref.answers, again)) {
        ::dprintf(gReportFd, "the operation answers differently when run twice with memory\n");
        finishChild(3);
    }
    const auto* bytes = reinterpret_cast<const char*>(&ref);
    std::size_t left = sizeof ref;
    while (left > 0) {
        const ssize_t put = ::write(fd, bytes, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) finishChild(3);
        bytes += put;
        left -= static_cast<std::size_t>(put);
    }
    ::close(fd);
    finishChild(0);
}

[[noreturn]] void failingChild(const Settings& s, const Reference& ref, Plan plan, std::uint64_t k) noexcept {
    static Answers underFailure;
    static Answers withMemory;
    char what[96];
    std::snprintf(what, sizeof what, "allocation %llu failed %s", static_cast<unsigned long long>(k),
                  plan == Plan::FailOnce ? "once" : "from then on");
    const std::int64_t before = tavorne::alloctest::liveBlocks();
    tavorne::alloctest::arm(s.family, plan, k);
    runOnce(s, underFailure, nullptr);
    tavorne::alloctest::disarm();
    if (s.target == Target::Tool) collectToolOutput(underFailure);
    if (tavorne::alloctest::failed() == 0) {
        ::dprintf(gReportFd, "%s: no allocation failed (the operation made fewer than %llu)\n", what,
                     static_cast<unsigned long long>(k));
        finishChild(4);
    }
    if (!acceptableUnderFailure(s, ref.answers, underFailure, what)) finishChild(5);

    runOnce(s, withMemory, nullptr);
    if (s.target == Target::Tool) collectToolOutput(withMemory);
    if (!sameAnswers(s, ref.answers, withMemory)) {
        ::dprintf(gReportFd, "%s: with memory back the operation answers differently\n", what);
        finishChild(6);
    }
    if (s.target == Target::Archive && !withMemory.archivePresent) {
        ::dprintf(gReportFd, "%s: with memory back the storage has no archive companion\n", what);
        finishChild(6);
    }
    const std::int64_t balance = tavorne::alloctest::liveBlocks() - before;
    if (balance != ref.blockBalance) {
        ::dprintf(gReportFd, "%s: %lld blocks not given back (with memory: %lld)\n", what,
                     static_cast<long long>(balance), static_cast<long long>(ref.blockBalance));
        finishChild(7);
    }
    finishChild(0);
}

// Waits for `pid`; true when it exited with status 0. Reports a signal or a non-zero
// status on standard error.
bool childPassed(pid_t pid, const char* what) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s: the child died by signal %d\n", what, WTERMSIG(status));
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: the child exited with status %d\n", what, WEXITSTATUS(status));
        return false;
    }
    return true;
}

// Common set-up of every child: a time limit, and the library's lines on standard
// output and error go nowhere (the buffer of standard output is static and standard
// error has none, so writing them allocates nothing).
void enterChild() {
    ::alarm(kChildTimeLimitSeconds);
    gReportFd = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
#if defined(TAVORNE_SANITIZED)
    // The sanitizer's reports (a leak at exit included) go where the child's own do.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(gReportFd)));
#endif
}

bool runReference(const Settings& s, Reference& ref) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(fds[0]);
        enterChild();
        referenceChild(s, fds[1]);
    }
    ::close(fds[1]);
    auto* bytes = reinterpret_cast<char*>(&ref);
    std::size_t got = 0;
    while (got < sizeof ref) {
        const ssize_t n = ::read(fds[0], bytes + got, sizeof ref - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    return childPassed(pid, "the run with memory") && got == sizeof ref;
}

// The k values to sweep: all of 1..n, or `limit` of them spread evenly (n included).
std::vector<std::uint64_t> sweptValues(std::uint64_t n, std::uint64_t limit) {
    std::vector<std::uint64_t> ks;
    if (limit == 0 || n <= limit) {
        for (std::uint64_t k = 1; k <= n; ++k) ks.push_back(k);
        return ks;
    }
    for (std::uint64_t i = 0; i < limit; ++i) ks.push_back(1 + i * (n - 1) / (limit - 1));
    ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
    return ks;
}

bool openCapture(CapturedFile& c, const char* name) {
    c.fd = ::memfd_create(name, 0);
    if (c.fd < 0) return false;
    c.file = ::fdopen(::dup(c.fd), "w");
    if (c.file == nullptr) return false;
    std::setvbuf(c.file, c.buffer, _IOFBF, sizeof c.buffer);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tavorne-alloc-sweep library|archive FAMILY LIMIT PEEKS DIR\n"
                 "       tavorne-alloc-sweep tool FAMILY LIMIT WORDS...\n"
                 "FAMILY: new or malloc; LIMIT: 0 for every allocation\n");
    return 2;
}

bool parse(int argc, char** argv, Settings& s) {
    if (argc < 5) return false;
    const std::string target = argv[1];
    const std::string family = argv[2];
    if (target == "library") {
        s.target = Target::Library;
    } else if (target == "archive") {
        s.target = Target::Archive;
    } else if (target == "tool") {
        s.target = Target::Tool;
    } else {
        return false;
    }
    if (family == "new") {
        s.family = Family::OperatorNew;
    } else if (family == "malloc") {
        s.family = Family::Malloc;
    } else {
        return false;
    }
    s.limit = std::strtoull(argv[3], nullptr, 10);
    if (s.target == Target::Tool) {
        for (int i = 4; i < argc; ++i) s.words.emplace_back(argv[i]);
        return true;
    }
    if (argc != 6) return false;
    s.peeks = std::atoi(argv[4]);
    s.directory = argv[5];
    return s.peeks > 0 && s.peeks <= kMaxPeeks;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parse(argc, argv, s)) return usage();
    if (s.family == Family::Malloc && !tavorne::alloctest::mallocReplaced()) {
        std::fprintf(stderr, "the malloc family cannot be replaced in a sanitized build\n");
        return 2;
    }
    // Host state that the C library builds on first use, built here once so that no
    // child spends (or fails) allocations on it: the buffer of standard output, the
    // time zone, the tool's output files.
    static char stdoutBuffer[1 << 16];
    std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
    const std::time_t now = 0;
    std::tm local{};
    (void)::localtime_r(&now, &local);
    if (s.target == Target::Tool && (!openCapture(gToolOut, "out") || !openCapture(gToolErr, "err"))) {
        std::fprintf(stderr, "cannot make the tool's output files\n");
        return 2;
    }

    static Reference ref;
    if (!runReference(s, ref)) return 1;

    // TAVORNE_ALLOC_SWEEP_ONLY=K (fail K once) or K+ (from then on): that one run in
    // this process, without a child, for a debugger.
    if (const char* only = std::getenv("TAVORNE_ALLOC_SWEEP_ONLY")) {
        const std::uint64_t k = std::strtoull(only, nullptr, 10);
        const bool fromThenOn = std::strchr(only, '+') != nullptr;
        failingChild(s, ref, fromThenOn ? Plan::FailFromThenOn : Plan::FailOnce, k);
    }

    const std::vector<std::uint64_t> ks = sweptValues(ref.counted, s.limit);
    std::uint64_t children = 0;
    std::uint64_t failures = 0;
    for (const Plan plan : {Plan::FailOnce, Plan::FailFromThenOn}) {
        for (const std::uint64_t k : ks) {
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = ::fork();
            if (pid < 0) {
                std::perror("fork");
                return 1;
            }
            if (pid == 0) {
                enterChild();
                failingChild(s, ref, plan, k);
            }
            ++children;
            char what[96];
            std::snprintf(what, sizeof what, "allocation %llu failed %s", static_cast<unsigned long long>(k),
                          plan == Plan::FailOnce ? "once" : "from then on");
            if (!childPassed(pid, what)) ++failures;
        }
    }
    char phases[96] = "";
    if (s.target != Target::Tool) {
        std::snprintf(phases, sizeof phases, " (open %llu, peeks %llu, close %llu)",
                      static_cast<unsigned long long>(ref.countedOpen), static_cast<unsigned long long>(ref.countedPeeks),
                      static_cast<unsigned long long>(ref.counted - ref.countedOpen - ref.countedPeeks));
    }
    std::printf("counted %llu allocations%s; swept %zu of them; children %llu; failed %llu\n",
                static_cast<unsigned long long>(ref.counted), phases, ks.size(),
                static_cast<unsigned long long>(children), static_cast<unsigned long long>(failures));
    return failures == 0 ? 0 : 1;
}
