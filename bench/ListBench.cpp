// The tool's whole-queue readers against the floor of opening the queue.
//
// For each queue shape, side by side:
//   ReadAll       every byte of every segment file read in 1 MiB blocks into a
//                 page-aligned buffer: the floor of the open;
//   Open          the storage as TavOpen builds it (openStorage), with a silent reporter:
//                 the floor of the commands;
//   List          `tavorne list DIR`, its rows written to /dev/null;
//   ListJson      `tavorne list --json DIR`, likewise;
//   ListFile      `tavorne list DIR`, its rows written to a regular file (emptied before
//                 each run, under /tmp/tavorne-bench);
//   ListJsonFile  `tavorne list --json DIR`, likewise;
//   WriteText     as many bytes as `tavorne list DIR` prints, written to that file in
//                 1 MiB blocks: the floor of what ListFile adds to List;
//   WriteJson     the same for `tavorne list --json DIR` and ListJsonFile;
//   Stats         `tavorne stats DIR`.
// Each runs in two states: repeated in this process (the Google Benchmark runs), and
// fresh, each run in a new process of this program (which times the one operation and
// exits), so that the first touch of the process's memory is counted too. The summary
// prints, per state, the median and the slowest run of each and the ratio of each
// median to Open's median and to the read floor's, then the worst ratio of List and
// ListJson to Open over both states and both outputs. The queues are the ones
// OpenBench generates under /tmp/tavorne-bench (the same shapes and seed), written once
// and reused.
//
// Run from the release preset, pinned to two cores, the size of the machines the tool is
// measured for (the fresh processes inherit it; the open prepares the index's pages on
// its second core, list walks half of the files and writes to a regular file there):
//   cmake --build --preset release --target tavorne_bench_ListBench
//   taskset -c 3,4 build/release/bench/tavorne_bench_ListBench
// --fresh-runs=N sets the number of fresh processes per operation (5 by default).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Console.h"
#include "Tool.h"
#include "storage/DamageReporter.h"
#include "storage/StorageOpener.h"
#include "BenchQueues.h"

extern char** environ;

namespace {

using tavorne::bench::ensureQueue;
using tavorne::bench::queueDir;
using tavorne::bench::Shape;
using tavorne::bench::SilentReporter;

const Shape kShapes[] = {
    {"small-random-priority", 1000000, 8, 0, 256, true, 0},
    {"small-one-priority", 1000000, 8, 0, 256, false, 0},
};

const char* const kMethods[] = {"ReadAll", "Open",      "List",      "ListJson", "ListFile",
                                "ListJsonFile", "WriteText", "WriteJson", "Stats"};
const char* const kStates[] = {"repeated", "fresh"};

// state -> shape -> method -> seconds of each run
std::map<std::string, std::map<std::string, std::map<std::string, std::vector<double>>>> gSeconds;

std::string outputFile(const Shape& s) {
    return (std::filesystem::path("/tmp/tavorne-bench") / (std::string(s.name) + ".list-output")).string();
}

// The words after "tavorne" of a command method, and where its rows go.
std::vector<std::string> commandOf(const std::string& method) {
    if (method == "List" || method == "ListFile") return {"list"};
    if (method == "ListJson" || method == "ListJsonFile") return {"list", "--json"};
    return {"stats"};
}
bool toFile(const std::string& method) { return method.ends_with("File"); }

double runOnce(const Shape& s, const std::string& method);

// The size of what `words` print for the queue of `s` (worked out once per process).
std::int64_t outputSize(const Shape& s, const std::string& listMethod) {
    static std::map<std::string, std::int64_t> sizes;
    const std::string key = std::string(s.name) + "/" + listMethod;
    if (const auto it = sizes.find(key); it != sizes.end()) return it->second;
    if (runOnce(s, listMethod) < 0) return -1;
    return sizes[key] = static_cast<std::int64_t>(std::filesystem::file_size(outputFile(s)));
}

// One run of `method` on the queue of `s`, in this process; returns its seconds.
double runOnce(const Shape& s, const std::string& method) {
    const std::string dir = queueDir(s).string();
    if (method == "WriteText" || method == "WriteJson") {
        const std::int64_t size = outputSize(s, method == "WriteText" ? "ListFile" : "ListJsonFile");
        if (size < 0) return -1;
        constexpr std::size_t kBlock = std::size_t{1} << 20;
        std::vector<char> block(kBlock, 'x');
        const int fd = ::open(outputFile(s).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return -1;
        const auto t0 = std::chrono::steady_clock::now();
        for (std::int64_t left = size; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(kBlock)));
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
            left -= static_cast<std::int64_t>(n);
        }
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        ::close(fd);
        return dt.count();
    }
    if (method == "ReadAll") {
        constexpr std::size_t kBlock = std::size_t{1} << 20;
        auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, kBlock));
        std::vector<std::string> files;
        for (const auto& f : std::filesystem::directory_iterator(dir)) {
            if (f.path().extension() == ".q") files.push_back(f.path().string());
        }
        std::int64_t total = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (const std::string& f : files) {
            const int fd = ::open(f.c_str(), O_RDONLY);
            ssize_t got;
            while ((got = ::read(fd, buffer, kBlock)) > 0) total += got;
            ::close(fd);
        }
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        benchmark::DoNotOptimize(total);
        std::free(buffer);
        return dt.count();
    }
    if (method == "Open") {
        SilentReporter silent;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(tavorne::openStorage(dir.c_str(), silent)->index().count());
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        return dt.count();
    }
    std::vector<std::string> words = commandOf(method);
    words.push_back(dir);
    // Emptied outside the timing, as a shell's "> FILE" does before the command starts.
    std::FILE* sink = std::fopen(toFile(method) ? outputFile(s).c_str() : "/dev/null", "w");
    if (sink == nullptr) return -1;
    tavorne::cli::Console console{sink, sink, false};
    const auto t0 = std::chrono::steady_clock::now();
    const int status = tavorne::cli::runTool(words, console);
    std::fflush(sink);
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    std::fclose(sink);
    return status == 0 ? dt.count() : -1;
}

void repeated(benchmark::State& state, const Shape* s, const char* method) {
    ensureQueue(*s);
    for (auto _ : state) {
        const double seconds = runOnce(*s, method);
        if (seconds < 0) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(seconds);
        gSeconds["repeated"][s->name][method].push_back(seconds);
    }
}

// One run of `method` in a new process of this program; its seconds, or -1.
double freshRun(const char* self, const Shape& s, const std::string& method) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const std::string shape = s.name;
    std::vector<std::string> args = {self, "--fresh-child", shape, method};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t got;
    while ((got = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(got));
    ::close(fds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(text.c_str());
}

double median(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    const std::size_t n = runs.size();
    return n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
}

void printSummary() {
    double worst = 0;
    std::string worstWhere;
    for (const char* stateName : kStates) {
        std::printf("\n%-9s %-22s %-13s %5s %10s %10s %9s %9s\n", "state", "queue", "method", "runs", "median",
                    "slowest", "/ Open", "/ read");
        for (const Shape& s : kShapes) {
            auto& methods = gSeconds[stateName][s.name];
            if (methods["Open"].empty()) continue;
            const double open = median(methods["Open"]);
            const double read = methods["ReadAll"].empty() ? 0 : median(methods["ReadAll"]);
            for (const char* method : kMethods) {
                const auto& runs = methods[method];
                if (runs.empty()) continue;
                const double m = median(runs);
                std::printf("%-9s %-22s %-13s %5zu %8.1fms %8.1fms %8.2fx %8.2fx\n", stateName, s.name, method,
                            runs.size(), m * 1e3, *std::max_element(runs.begin(), runs.end()) * 1e3, m / open,
                            read > 0 ? m / read : 0.0);
                if (std::string(method).starts_with("List") && m / open > worst) {
                    worst = m / open;
                    worstWhere = std::string(stateName) + " " + s.name + " " + method;
                }
            }
        }
    }
    std::printf("(ratios: the method's median / Open's median, / ReadAll's median, in the same state)\n");
    if (worst > 0) std::printf("worst list / Open: %.2fx (%s)\n", worst, worstWhere.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--fresh-child") == 0) {
        for (const Shape& s : kShapes) {
            if (s.name != std::string(argv[2])) continue;
            const double seconds = runOnce(s, argv[3]);
            if (seconds < 0) return 1;
            std::printf("%.9f\n", seconds);
            return 0;
        }
        return 2;
    }
    int freshRuns = 5;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--fresh-runs=", 13) == 0) {
            freshRuns = std::atoi(argv[i] + 13);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    for (const Shape& s : kShapes) {
        for (const char* method : kMethods) {
            benchmark::RegisterBenchmark((std::string(method) + "/" + s.name).c_str(),
                                         [method](benchmark::State& state, const Shape* shape) {
                                             repeated(state, shape, method);
                                         },
                                         &s)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
        }
    }
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The fresh processes, the methods taking turns so that a change of the machine's
    // load falls on all of them alike.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0 && freshRuns > 0) {
        self[n] = '\0';
        for (const Shape& s : kShapes) {
            if (gSeconds["repeated"][s.name].empty()) continue;  // filtered out
            for (int run = 0; run < freshRuns; ++run) {
                for (const char* method : kMethods) {
                    if (gSeconds["repeated"][s.name][method].empty()) continue;
                    const double seconds = freshRun(self, s, method);
                    if (seconds >= 0) gSeconds["fresh"][s.name][method].push_back(seconds);
                }
            }
        }
    }
    for (const Shape& s : kShapes) std::filesystem::remove(outputFile(s));
    printSummary();
    return 0;
}
