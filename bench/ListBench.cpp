// The tool's whole-queue readers against the floor of opening the queue.
//
// For each queue shape, side by side in one process:
//   Open      the storage as TavOpen builds it (openStorage), with a silent reporter:
//             the floor;
//   List      `tavorne list DIR`, its rows written to /dev/null;
//   ListJson  `tavorne list --json DIR`, likewise;
//   Stats     `tavorne stats DIR`.
// The summary prints the median of the timed runs of each and its ratio to Open's
// median. The queues are the ones OpenBench generates under /tmp/tavorne-bench (the
// same shapes and seed), written once and reused.
//
// Run from the release preset, pinned to one core; add
// --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true to alternate:
//   cmake --build --preset release --target tavorne_bench_ListBench
//   taskset -c 3 build/release/bench/tavorne_bench_ListBench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

namespace {

using tavorne::bench::ensureQueue;
using tavorne::bench::queueDir;
using tavorne::bench::Shape;
using tavorne::bench::SilentReporter;

const Shape kShapes[] = {
    {"small-random-priority", 1000000, 8, 0, 256, true, 0},
    {"small-one-priority", 1000000, 8, 0, 256, false, 0},
};

std::map<std::string, std::map<std::string, std::vector<double>>> gSeconds;  // shape -> method -> runs

template <class F>
void timed(benchmark::State& state, const Shape& s, const char* method, F&& body) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(dt.count());
        gSeconds[s.name][method].push_back(dt.count());
    }
}

void Open(benchmark::State& state, const Shape* s) {
    ensureQueue(*s);
    SilentReporter silent;
    const std::string dir = queueDir(*s).string();
    timed(state, *s, "Open", [&] { benchmark::DoNotOptimize(tavorne::openStorage(dir.c_str(), silent)->index().count()); });
}

// The tool run in this process, as `tavorne WORDS... DIR`, its output to /dev/null.
void runTool(benchmark::State& state, const Shape& s, const char* method, std::vector<std::string> words) {
    ensureQueue(s);
    words.push_back(queueDir(s).string());
    std::FILE* sink = std::fopen("/dev/null", "w");
    tavorne::cli::Console console{sink, sink, false};
    int status = 0;
    timed(state, s, method, [&] {
        status = tavorne::cli::runTool(words, console);
        std::fflush(sink);
    });
    std::fclose(sink);
    if (status != 0) state.SkipWithError("the command failed");
}

void List(benchmark::State& state, const Shape* s) { runTool(state, *s, "List", {"list"}); }
void ListJson(benchmark::State& state, const Shape* s) { runTool(state, *s, "ListJson", {"list", "--json"}); }
void Stats(benchmark::State& state, const Shape* s) { runTool(state, *s, "Stats", {"stats"}); }

void registerAll() {
    using Fn = void (*)(benchmark::State&, const Shape*);
    for (const Shape& s : kShapes) {
        for (auto [method, fn] : {std::pair<const char*, Fn>{"Open", &Open}, {"List", &List}, {"ListJson", &ListJson},
                                  {"Stats", &Stats}}) {
            benchmark::RegisterBenchmark((std::string(method) + "/" + s.name).c_str(), fn, &s)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
        }
    }
}

double median(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    const std::size_t n = runs.size();
    return n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
}

void printSummary() {
    std::printf("\n%-24s %-9s %6s %10s %10s %10s %8s\n", "queue", "command", "runs", "median", "fastest", "slowest",
                "ratio");
    for (const Shape& s : kShapes) {
        auto& methods = gSeconds[s.name];
        if (methods["Open"].empty()) continue;
        const double floor = median(methods["Open"]);
        for (const char* method : {"Open", "List", "ListJson", "Stats"}) {
            const auto& runs = methods[method];
            if (runs.empty()) continue;
            const auto [fastest, slowest] = std::minmax_element(runs.begin(), runs.end());
            std::printf("%-24s %-9s %6zu %8.1fms %8.1fms %8.1fms %7.2fx\n", s.name, method, runs.size(),
                        median(runs) * 1e3, *fastest * 1e3, *slowest * 1e3, median(runs) / floor);
        }
    }
    std::printf("(ratio = the command's median / Open's median)\n");
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
