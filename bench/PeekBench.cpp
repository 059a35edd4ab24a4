// One TavPeek side by side with its floor, and the cost of reaching the n-th message.
//
//   PeekNth/n            TavPeek(n) on a queue of 1,000,000 messages: the same cost for
//                        n = 0 and n = 999,999 (the cursor jumps, it does not step).
//   ReadWholeQueue/m     TavPeek(0 .. m-1) over a queue of m messages: linear in m
//                        (time per message stays flat).
//   Floor/body           open(O_RDWR) + pread of 569 (+ body) bytes + close at the same
//                        frames, path built once per segment: the least a peek can do.
//   FloorChecked/body    the floor plus the fstat that a peek needs to refuse a file that
//                        is not regular before reading it: what is left of Peek above
//                        this is the library's own work.
//   Peek/body            TavPeek over the same frames, without and with a 1 KiB body.
//   PeekBeside/body      the checked floor and TavPeek alternated in rounds of 200 on the
//                        same frames, so that both meet the same state of the machine;
//                        the summary prints the first round of the process (fresh), the
//                        later rounds (repeated) and the worst ratio.
//   ThreadsFloor/threads:T  T threads at once, each doing open(O_RDWR) + fstat + pread
//                        569 + close at random frames of the 1,000,000-message queue.
//   ThreadsPeek/threads:T   T threads at once, each TavPeek(random n) without the body
//                        on the same queue, opened once.
//   ThreadsLocate/threads:T T threads at once, each finding the frame of a random n on
//                        one storage of the same queue (the cursor and index work that a
//                        peek does under the storage's lock, and no file work): how fast
//                        the lock and the lines written under it let peeks through.
//
// The ratio of PeekBeside to its checked floor is the figure to watch (target: at most
// 1.15 in the worst of fresh and repeated); for the threads axis the summary prints
// peeks per second beside the floor's reads per second and the ratio of each pair of
// runs, the first, the median and the worst (target: at least 0.85 at 4, 8 and 16
// threads; run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// so that the floor and the peeks alternate). Queues are written once per run under the
// system's temporary directory; the page cache is warm.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SegmentWriter.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"
#include "tavorne/tavorne.h"

namespace {

using tavorne::testing::FrameSpec;
using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;

struct Frame {
    std::size_t segment;  // index into Queue::paths
    std::int64_t offset;
};

// A queue on disk with the place of every frame, in index order (one priority, so
// index order is file order).
struct Queue {
    std::unique_ptr<QueueDir> dir;
    std::vector<std::string> paths;
    std::vector<Frame> frames;
};

const Queue& queue(std::size_t messages, std::size_t bodySize) {
    static std::map<std::pair<std::size_t, std::size_t>, Queue> cache;
    Queue& q = cache[{messages, bodySize}];
    if (q.dir) return q;
    q.dir = std::make_unique<QueueDir>();
    constexpr std::size_t kPerSegment = 125000;
    std::size_t written = 0;
    for (std::int64_t number = 1; written < messages; ++number) {
        SegmentWriter seg;
        FrameSpec f;
        f.label = "bench";
        f.body = tavorne::testing::makeBody(bodySize, static_cast<std::uint32_t>(number));
        for (std::size_t i = 0; i < kPerSegment && written < messages; ++i, ++written) {
            f.firstGuid = tavorne::testing::makeGuid(static_cast<std::uint8_t>(written));
            f.timestamp = static_cast<std::int32_t>(1700000000 + written);
            const std::size_t at = seg.add(f);
            q.frames.push_back({q.paths.size(), static_cast<std::int64_t>(at)});
        }
        q.paths.push_back(q.dir->write(number, seg).string());
    }
    return q;
}

void openQueue(benchmark::State& state, const Queue& q) {
    if (TavOpen(q.dir->str().c_str()) != 0) state.SkipWithError("TavOpen failed");
}

void PeekNth(benchmark::State& state) {
    const Queue& q = queue(1000000, 0);
    openQueue(state, q);
    const auto n = static_cast<std::int32_t>(state.range(0));
    PeekResult result;
    for (auto _ : state) {
        const std::int32_t r = TavPeek(n, 0, &result, nullptr);
        if (r != 0) state.SkipWithError("TavPeek failed");
        benchmark::DoNotOptimize(result);
    }
    TavClose();
}
BENCHMARK(PeekNth)->Arg(0)->Arg(999999)->Unit(benchmark::kMicrosecond);

void ReadWholeQueue(benchmark::State& state) {
    const auto m = static_cast<std::size_t>(state.range(0));
    const Queue& q = queue(m, 0);
    openQueue(state, q);
    PeekResult result;
    for (auto _ : state) {
        for (std::size_t n = 0; n < m; ++n) {
            if (TavPeek(static_cast<std::int32_t>(n), 0, &result, nullptr) != 0) {
                state.SkipWithError("TavPeek failed");
                break;
            }
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m));
    // Seconds per message; flat across m when the whole read is linear.
    state.counters["per_message"] = benchmark::Counter(
        static_cast<double>(m), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    TavClose();
}
BENCHMARK(ReadWholeQueue)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr std::size_t kSideBySideMessages = 20000;

// open read-write + one pread of header and body + close; `checkRegular` adds the fstat
// that every peek makes to refuse a file that is not regular.
void readFrames(benchmark::State& state, bool checkRegular) {
    const auto body = static_cast<std::size_t>(state.range(0));
    const Queue& q = queue(kSideBySideMessages, body);
    std::vector<unsigned char> buf(569 + body);
    std::size_t i = 0;
    for (auto _ : state) {
        const Frame& f = q.frames[i];
        const int fd = ::open(q.paths[f.segment].c_str(), O_RDWR | O_CLOEXEC);
        struct stat st {};
        const bool regular = !checkRegular || (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
        if (fd < 0 || !regular ||
            ::pread(fd, buf.data(), buf.size(), f.offset) != static_cast<ssize_t>(buf.size())) {
            state.SkipWithError("read failed");
        }
        ::close(fd);
        benchmark::DoNotOptimize(buf.data());
        if (++i == q.frames.size()) i = 0;
    }
}

void Floor(benchmark::State& state) { readFrames(state, false); }
BENCHMARK(Floor)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond);

void FloorChecked(benchmark::State& state) { readFrames(state, true); }
BENCHMARK(FloorChecked)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond);

void Peek(benchmark::State& state) {
    const auto body = static_cast<std::size_t>(state.range(0));
    const Queue& q = queue(kSideBySideMessages, body);
    openQueue(state, q);
    PeekResult result;
    std::vector<unsigned char> bodyBuf(body + 1);
    const std::int32_t withBody = body > 0 ? 1 : 0;
    std::int32_t n = 0;
    for (auto _ : state) {
        if (TavPeek(n, withBody, &result, bodyBuf.data()) != 0) state.SkipWithError("TavPeek failed");
        benchmark::DoNotOptimize(result);
        if (++n == static_cast<std::int32_t>(q.frames.size())) n = 0;
    }
    TavClose();
}
BENCHMARK(Peek)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Floor and peek side by side in one loop: each timed round reads a block of frames
// with the checked floor (open read-write + fstat + pread + close), then peeks at the
// same messages, so that both meet the same state of a shared machine. The counters
// are the microseconds per operation of each and their ratio; the summary at the end
// gives the first round of the process (a fresh process: the index and the code not
// yet in the caches), the later rounds, and the worst of the two.
struct BesideTotals {
    double floorFirst = 0;
    double peekFirst = 0;
    double floorLater = 0;
    double peekLater = 0;
    std::int64_t opsFirst = 0;
    std::int64_t opsLater = 0;
};
std::map<std::int64_t, BesideTotals> gBeside;  // per body size

void PeekBeside(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr std::int64_t kBlock = 200;
    const auto body = static_cast<std::size_t>(state.range(0));
    const Queue& q = queue(kSideBySideMessages, body);
    openQueue(state, q);
    PeekResult result;
    std::vector<unsigned char> bodyBuf(body + 1);
    std::vector<unsigned char> buf(569 + body);
    const std::int32_t withBody = body > 0 ? 1 : 0;
    BesideTotals& totals = gBeside[state.range(0)];
    const bool fresh = totals.opsFirst == 0;
    bool first = true;
    std::size_t at = 0;
    double floorSeconds = 0;
    double peekSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (std::size_t k = 0; k < static_cast<std::size_t>(kBlock); ++k) {
            const Frame& f = q.frames[(at + k) % q.frames.size()];
            const int fd = ::open(q.paths[f.segment].c_str(), O_RDWR | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                ::pread(fd, buf.data(), buf.size(), f.offset) != static_cast<ssize_t>(buf.size())) {
                state.SkipWithError("read failed");
            }
            ::close(fd);
            benchmark::DoNotOptimize(buf.data());
        }
        const auto t1 = Clock::now();
        for (std::size_t k = 0; k < static_cast<std::size_t>(kBlock); ++k) {
            const auto n = static_cast<std::int32_t>((at + k) % q.frames.size());
            if (TavPeek(n, withBody, &result, bodyBuf.data()) != 0) state.SkipWithError("TavPeek failed");
            benchmark::DoNotOptimize(result);
        }
        const auto t2 = Clock::now();
        const double floorRound = std::chrono::duration<double>(t1 - t0).count();
        const double peekRound = std::chrono::duration<double>(t2 - t1).count();
        floorSeconds += floorRound;
        peekSeconds += peekRound;
        if (fresh && first) {
            totals.floorFirst += floorRound;
            totals.peekFirst += peekRound;
            totals.opsFirst += kBlock;
        } else {
            totals.floorLater += floorRound;
            totals.peekLater += peekRound;
            totals.opsLater += kBlock;
        }
        first = false;
        at = (at + static_cast<std::size_t>(kBlock)) % q.frames.size();
        state.SetIterationTime(floorRound + peekRound);
    }
    const double ops = static_cast<double>(state.iterations() * kBlock);
    state.counters["floor_us"] = floorSeconds / ops * 1e6;
    state.counters["peek_us"] = peekSeconds / ops * 1e6;
    state.counters["ratio"] = floorSeconds > 0 ? peekSeconds / floorSeconds : 0;
    TavClose();
}
BENCHMARK(PeekBeside)->Arg(0)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);

void printBesideSummary() {
    if (gBeside.empty()) return;
    std::printf("\n%6s %-10s %12s %12s %8s\n", "body", "run", "floor", "TavPeek", "ratio");
    for (const auto& [body, t] : gBeside) {
        double worst = 0;
        const auto row = [&](const char* what, double floorS, double peekS, std::int64_t ops) {
            if (ops == 0 || floorS <= 0) return;
            const double ratio = peekS / floorS;
            worst = std::max(worst, ratio);
            std::printf("%6lld %-10s %10.2fus %10.2fus %7.3fx\n", static_cast<long long>(body), what,
                        floorS / static_cast<double>(ops) * 1e6, peekS / static_cast<double>(ops) * 1e6, ratio);
        };
        row("fresh", t.floorFirst, t.peekFirst, t.opsFirst);
        row("repeated", t.floorLater, t.peekLater, t.opsLater);
        std::printf("%6lld %-10s %35.3fx\n", static_cast<long long>(body), "worst", worst);
    }
    std::printf("(checked floor: open read-write + fstat + pread + close of the same frames, alternated in rounds of 200)\n");
}

// The threads axis: rates of the whole run of T threads, kept per (benchmark, T).
constexpr std::size_t kThreadsMessages = 1000000;
// Every run's rate per (benchmark, T), in the order of the runs.
std::map<std::pair<std::string, int>, std::vector<double>> gRates;

void recordRate(const char* name, int threads, double perSecond) { gRates[{name, threads}].push_back(perSecond); }

// Runs `step(rng)` in the timed loop of every thread; thread 0 times the whole run
// between the start and stop barriers that the loop has in every thread.
template <class Step>
void threadedLoop(benchmark::State& state, const char* name, Step&& step) {
    constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15u;
    std::uint64_t rng = kSpread * static_cast<std::uint64_t>(state.thread_index() + 1);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        if (!step(rng)) {
            state.SkipWithError("read failed");
            break;
        }
    }
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    // The library's short trial runs, which size the iterations, are left out: only runs
    // of a quarter second or more are paired.
    if (state.thread_index() == 0 && dt.count() >= 0.25) {
        recordRate(name, state.threads(),
                   static_cast<double>(state.iterations()) * state.threads() / dt.count());
    }
}

void setUpThreadsQueue(const benchmark::State&) { (void)queue(kThreadsMessages, 0); }
void openThreadsQueue(const benchmark::State&) { TavOpen(queue(kThreadsMessages, 0).dir->str().c_str()); }
void closeThreadsQueue(const benchmark::State&) { TavClose(); }

void ThreadsFloor(benchmark::State& state) {
    const Queue& q = queue(kThreadsMessages, 0);
    unsigned char buf[569];
    threadedLoop(state, "ThreadsFloor", [&](std::uint64_t r) {
        const Frame& f = q.frames[r % q.frames.size()];
        const int fd = ::open(q.paths[f.segment].c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        ::pread(fd, buf, sizeof buf, f.offset) == static_cast<ssize_t>(sizeof buf);
        ::close(fd);
        benchmark::DoNotOptimize(buf);
        return ok;
    });
}

void ThreadsPeek(benchmark::State& state) {
    PeekResult result;
    threadedLoop(state, "ThreadsPeek", [&](std::uint64_t r) {
        const auto n = static_cast<std::int32_t>(r % kThreadsMessages);
        const bool ok = TavPeek(n, 0, &result, nullptr) == 0;
        benchmark::DoNotOptimize(result);
        return ok;
    });
}

// One storage of the threads queue for ThreadsLocate, built by its setup.
std::unique_ptr<tavorne::QStorage> gLocateStorage;
void openLocateStorage(const benchmark::State&) {
    gLocateStorage = tavorne::openStorage(queue(kThreadsMessages, 0).dir->str().c_str(),
                                          tavorne::standardOutputReporter());
}
void closeLocateStorage(const benchmark::State&) { gLocateStorage.reset(); }

void ThreadsLocate(benchmark::State& state) {
    tavorne::QStorage::FrameLocation where;
    threadedLoop(state, "ThreadsLocate", [&](std::uint64_t r) {
        const auto n = static_cast<std::uint32_t>(r % kThreadsMessages);
        const bool ok = gLocateStorage->locateAtPosition(n, where) == TAV_OK;
        benchmark::DoNotOptimize(where);
        return ok;
    });
}

constexpr int kThreadCounts[] = {1, 4, 8, 16};

void registerThreads() {
    for (const int t : kThreadCounts) {
        benchmark::RegisterBenchmark("ThreadsFloor", ThreadsFloor)
            ->Setup(setUpThreadsQueue)
            ->Threads(t)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("ThreadsPeek", ThreadsPeek)
            ->Setup(openThreadsQueue)
            ->Teardown(closeThreadsQueue)
            ->Threads(t)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("ThreadsLocate", ThreadsLocate)
            ->Setup(openLocateStorage)
            ->Teardown(closeLocateStorage)
            ->Threads(t)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

// Pairs the i-th run of the floor with the i-th run of TavPeek at each thread count (with
// --benchmark_repetitions and --benchmark_enable_random_interleaving they alternate):
// the first pair is the first measured runs of the process, the median and the worst of the
// pairs' ratios follow.
void printThreadsSummary() {
    bool header = false;
    for (const int t : kThreadCounts) {
        const auto floor = gRates.find({"ThreadsFloor", t});
        const auto peek = gRates.find({"ThreadsPeek", t});
        if (floor == gRates.end() || peek == gRates.end()) continue;
        const std::size_t pairs = std::min(floor->second.size(), peek->second.size());
        if (pairs == 0) continue;
        if (!header) {
            std::printf("\n%8s %12s %12s %8s %8s %8s %6s\n", "threads", "floor/s", "TavPeek/s", "first", "median",
                        "worst", "runs");
            header = true;
        }
        std::vector<double> ratios;
        for (std::size_t i = 0; i < pairs; ++i) ratios.push_back(peek->second[i] / floor->second[i]);
        const double first = ratios.front();
        std::sort(ratios.begin(), ratios.end());
        std::vector<double> floors(floor->second.begin(), floor->second.begin() + static_cast<std::ptrdiff_t>(pairs));
        std::vector<double> peeks(peek->second.begin(), peek->second.begin() + static_cast<std::ptrdiff_t>(pairs));
        std::sort(floors.begin(), floors.end());
        std::sort(peeks.begin(), peeks.end());
        std::printf("%8d %11.0fk %11.0fk %7.2fx %7.2fx %7.2fx %6zu\n", t, floors[pairs / 2] / 1e3,
                    peeks[pairs / 2] / 1e3, first, ratios[pairs / 2], ratios.front(), pairs);
    }
    for (const int t : kThreadCounts) {
        const auto locate = gRates.find({"ThreadsLocate", t});
        if (locate == gRates.end() || locate->second.empty()) continue;
        std::vector<double> rates = locate->second;
        std::sort(rates.begin(), rates.end());
        std::printf("%8d %11.0fk located/s (median), %.0fk-%.0fk, %zu runs\n", t, rates[rates.size() / 2] / 1e3,
                    rates.front() / 1e3, rates.back() / 1e3, rates.size());
    }
    if (header) {
        std::printf("(medians of the runs; ratio = TavPeek / floor of the same pair of runs, random positions, 1M queue)\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerThreads();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printBesideSummary();
    printThreadsSummary();
    return 0;
}
