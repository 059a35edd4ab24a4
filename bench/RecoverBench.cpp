// tavorne recover of a queue of many small segment files against the floor of copying
// the same bytes durably.
//
// For each queue shape, side by side in one process:
//   CopyAndSync  every segment file copied into a fresh directory (read it, write a new
//                file, close it), the file system synced once, the directory renamed
//                into place: the cost of writing the bytes durably, the floor;
//   Recover      `tavorne recover -q DIR OUT`: the walk of every file, the copy in a
//                staging directory, one sync, one rename.
// Every timed run writes a fresh OUT (the last one is removed outside the timing). The
// queues are written once under /tmp/tavorne-bench and reused; OUT lies beside them.
//
// Run from the release preset, pinned to one core:
//   cmake --build --preset release --target tavorne_bench_RecoverBench
//   taskset -c 3 build/release/bench/tavorne_bench_RecoverBench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchQueues.h"
#include "Console.h"
#include "Tool.h"
#include "support/FileSystemSync.h"
#include "support/NewFile.h"

namespace {

namespace fs = std::filesystem;
using tavorne::bench::ensureQueue;
using tavorne::bench::queueDir;
using tavorne::bench::Shape;

const Shape kShapes[] = {
    {"100k-small-files", 100000, 100000, 0, 256, true, 0},
    {"1k-files-of-1000", 1000000, 1000, 0, 256, true, 0},
};

std::map<std::string, std::map<std::string, std::vector<double>>> gSeconds;  // shape -> method -> runs

fs::path outOf(const Shape& s) { return fs::path("/tmp/tavorne-bench") / (std::string(s.name) + "-recovered"); }

template <class F>
void timed(benchmark::State& state, const Shape& s, const char* method, F&& body) {
    for (auto _ : state) {
        fs::remove_all(outOf(s));
        fs::remove_all(outOf(s).parent_path() / ("." + outOf(s).filename().string() + ".recover-incomplete"));
        const auto t0 = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("the run failed");
            return;
        }
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(dt.count());
        gSeconds[s.name][method].push_back(dt.count());
    }
    fs::remove_all(outOf(s));
}

void CopyAndSync(benchmark::State& state, const Shape* s) {
    ensureQueue(*s);
    const fs::path dir = queueDir(*s);
    const fs::path staging = outOf(*s).string() + ".staging";
    timed(state, *s, "CopyAndSync", [&] {
        fs::remove_all(staging);
        fs::create_directory(staging);
        tavorne::FileSystemSync fileSystem = tavorne::FileSystemSync::open(staging.string());
        std::vector<char> buffer(1 << 20);
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().extension() != ".q") continue;
            std::FILE* in = std::fopen(e.path().c_str(), "rb");
            if (in == nullptr) return false;
            tavorne::NewFile out = tavorne::NewFile::create((staging / e.path().filename()).string());
            std::size_t got;
            while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
                if (!out.write(buffer.data(), got)) return false;
            }
            std::fclose(in);
            if (!(fileSystem.isOpen() ? out.close() : out.syncAndClose())) return false;
        }
        if (fileSystem.isOpen() && !fileSystem.sync()) return false;
        return tavorne::renameDirectoryOver(staging.string(), outOf(*s).string()) &&
               tavorne::syncDirectory(outOf(*s).parent_path().string());
    });
}

void Recover(benchmark::State& state, const Shape* s) {
    ensureQueue(*s);
    const std::vector<std::string> words = {"recover", "-q", queueDir(*s).string(), outOf(*s).string()};
    std::FILE* sink = std::fopen("/dev/null", "w");
    tavorne::cli::Console console{sink, sink, false};
    timed(state, *s, "Recover", [&] {
        const int status = tavorne::cli::runTool(words, console);
        std::fflush(sink);
        return status == 0;
    });
    std::fclose(sink);
}

double median(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    const std::size_t n = runs.size();
    return n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
}

void printSummary() {
    std::printf("\n%-20s %-12s %6s %10s %10s %10s %8s\n", "queue", "method", "runs", "median", "fastest", "slowest",
                "ratio");
    for (const Shape& s : kShapes) {
        auto& methods = gSeconds[s.name];
        if (methods["CopyAndSync"].empty()) continue;
        const double floor = median(methods["CopyAndSync"]);
        for (const char* method : {"CopyAndSync", "Recover"}) {
            const auto& runs = methods[method];
            if (runs.empty()) continue;
            const auto [fastest, slowest] = std::minmax_element(runs.begin(), runs.end());
            std::printf("%-20s %-12s %6zu %8.0fms %8.0fms %8.0fms %7.2fx\n", s.name, method, runs.size(),
                        median(runs) * 1e3, *fastest * 1e3, *slowest * 1e3, median(runs) / floor);
        }
    }
    std::printf("(ratio = the method's median / CopyAndSync's median)\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (const Shape& s : kShapes) {
        using Fn = void (*)(benchmark::State&, const Shape*);
        for (auto [method, fn] : {std::pair<const char*, Fn>{"CopyAndSync", &CopyAndSync}, {"Recover", &Recover}}) {
            benchmark::RegisterBenchmark((std::string(method) + "/" + s.name).c_str(), fn, &s)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
