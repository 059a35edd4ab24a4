// The web view's answers on a queue of a million messages, after its first scan,
// against their floors.
//
// Side by side in one process, on the queue ListBench uses (small-random-priority:
// 1,000,000 messages in 8 files, random priorities, bodies of 0 to 256 bytes), the
// view serving it on 127.0.0.1 and one kept-alive client connection:
//   PeekRows      the floor of a page: peeking at the 100 messages of positions
//                 N..N+99 with their bodies, as TavPeek reads them (peekAtPosition);
//   ListRows      list's 100 rows from N as the JSON records of list --json, in
//                 process (forEachSelected and the row printer), without HTTP;
//   Stylesheet    GET /style.css: the floor of one HTTP exchange;
//   ListPage      GET /messages?from=N&limit=100: the list page;
//   ApiList       GET /api/list?from=N&limit=100;
//   MessagePage   GET /messages/N: one message's page;
// for N = 500,000. The summary prints the median and the worst timed run of each.
//
// Run from the release preset, pinned; add --benchmark_repetitions=3:
//   cmake --build --preset release --target tavorne_bench_ServeBench
//   taskset -c 3,4 build/release/bench/tavorne_bench_ServeBench
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/PeekVerdict.h"
#include "BenchQueues.h"
#include "Console.h"
#include "ListRows.h"
#include "MessageSelection.h"
#include "QueueAccess.h"
#include "Routes.h"
#include "ServedQueue.h"
#include "WebServer.h"
#include "storage/PeekSequence.h"
#include "support/Message.h"

namespace {

using tavorne::bench::ensureQueue;
using tavorne::bench::queueDir;
using tavorne::bench::Shape;

const Shape kShape = {"small-random-priority", 1000000, 8, 0, 256, true, 0};
constexpr std::int32_t kFrom = 500000;
constexpr std::int32_t kRows = 100;

std::map<std::string, std::vector<double>> gSeconds;

// The queue scanned once and served for the whole run.
struct ServedView {
    std::unique_ptr<tavorne::serve::ServedQueue> queue;
    httplib::Server server;
    std::thread listener;
    int port = 0;

    ServedView() {
        ensureQueue(kShape);
        const std::string dir = queueDir(kShape).string();
        queue = std::make_unique<tavorne::serve::ServedQueue>(dir);
        tavorne::serve::configureServer(server);
        port = server.bind_to_any_port("127.0.0.1");
        tavorne::serve::RouteOptions options;
        options.directory = dir;
        options.port = port;
        tavorne::serve::installRoutes(server, *queue, options);
        listener = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 1000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ServedView() {
        server.stop();
        listener.join();
    }
};

ServedView& view() {
    static ServedView v;
    return v;
}

template <class F>
void timed(benchmark::State& state, const char* method, F&& body) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(dt.count());
        gSeconds[method].push_back(dt.count());
    }
}

void PeekRows(benchmark::State& state) {
    auto snapshot = view().queue->current();
    tavorne::Message message;
    timed(state, "PeekRows", [&] {
        for (std::int32_t n = kFrom; n < kFrom + kRows; ++n) {
            benchmark::DoNotOptimize(tavorne::peekResult(tavorne::peekAtPosition(
                snapshot->storage(), static_cast<std::uint32_t>(n), true, message, tavorne::cli::kMessageAccess)));
        }
    });
}

void ListRows(benchmark::State& state) {
    auto snapshot = view().queue->current();
    tavorne::cli::MessageSelection selection;
    selection.from = kFrom;
    selection.limit = kRows;
    timed(state, "ListRows", [&] {
        tavorne::cli::Console console;
        tavorne::cli::RowPrinter printer(console, snapshot->storage(), true, {});
        std::string lines;
        tavorne::cli::forEachSelected(selection, snapshot->storage().index(), printer.reader(),
                                      [&](std::int32_t position, const tavorne::IndexEntry& e,
                                          const tavorne::RowHeaders& h) {
                                          lines += printer.record(position, e, h).line();
                                      });
        benchmark::DoNotOptimize(lines.size());
    });
}

void get(benchmark::State& state, const char* method, const std::string& path) {
    httplib::Client client("127.0.0.1", view().port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::size_t bytes = 0;
    timed(state, method, [&] {
        const auto res = client.Get(path.c_str());
        if (!res || res->status != 200) {
            state.SkipWithError("no answer");
            return;
        }
        bytes = res->body.size();
    });
    state.counters["bytes"] = static_cast<double>(bytes);
}

void Stylesheet(benchmark::State& state) { get(state, "Stylesheet", "/style.css"); }
void ListPage(benchmark::State& state) {
    get(state, "ListPage", "/messages?from=" + std::to_string(kFrom) + "&limit=" + std::to_string(kRows));
}
void ApiList(benchmark::State& state) {
    get(state, "ApiList", "/api/list?from=" + std::to_string(kFrom) + "&limit=" + std::to_string(kRows));
}
void MessagePage(benchmark::State& state) { get(state, "MessagePage", "/messages/" + std::to_string(kFrom)); }

}  // namespace

BENCHMARK(PeekRows)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(ListRows)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(Stylesheet)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(ListPage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(ApiList)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(MessagePage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto t0 = std::chrono::steady_clock::now();
    view();
    const std::chrono::duration<double> scan = std::chrono::steady_clock::now() - t0;
    std::printf("first scan of %s: %.3f s\n", kShape.name, scan.count());
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-12s %12s %12s\n", "answer", "median ms", "worst ms");
    for (const char* method : {"PeekRows", "ListRows", "Stylesheet", "ListPage", "ApiList", "MessagePage"}) {
        std::vector<double> runs = gSeconds[method];
        if (runs.empty()) continue;
        std::sort(runs.begin(), runs.end());
        std::printf("%-12s %12.3f %12.3f\n", method, runs[runs.size() / 2] * 1000, runs.back() * 1000);
    }
    benchmark::Shutdown();
    return 0;
}
