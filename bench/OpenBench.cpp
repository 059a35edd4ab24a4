// Opening a queue against the floor of reading it.
//
// For each queue shape, side by side:
//   ReadAll      every byte of every segment file, read sequentially into a 1 MiB
//                page-aligned buffer;
//   PreadPrefix  one pread per frame, at known offsets, of what the scan needs of it: the
//                569 bytes of its frame header and message header (the indexed bytes
//                and the stored body length at their end);
//   Open         the storage as TavOpen builds it (openStorage), with a
//                reporter that stays silent.
// The floor is the faster of the first two; the summary prints Open / floor per shape,
// the memory the open storage keeps per message (heap plus the index's page mappings)
// and the heap allocations per message made while opening. The queues are generated once under /tmp/tavorne-bench and reused.
//
// Run from the release preset:
//   cmake --preset release -B /tmp/build-release
//   cmake --build /tmp/build-release --target tavorne_bench_OpenBench
//   /tmp/build-release/bench/tavorne_bench_OpenBench
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "SegmentWriter.h"
#include "BenchQueues.h"
#include "storage/DamageReporter.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"
#include "storage/SegmentWalker.h"

namespace {

namespace fs = std::filesystem;
using tavorne::bench::ensureQueue;
using tavorne::bench::queueDir;
using tavorne::bench::Shape;
using tavorne::bench::SilentReporter;

// Counts every heap allocation of the process, to prove the scan makes none per message.
std::atomic<std::int64_t> gAllocations{0};

}  // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const Shape kShapes[] = {
    {"small-random-priority", 1000000, 8, 0, 256, true, 0},
    {"small-one-priority", 1000000, 8, 0, 256, false, 0},
    {"large-64KiB-bodies", 20000, 8, 65536, 65536, true, 0},
    {"small-30pct-removed", 1000000, 8, 0, 256, true, 30},
    // The cost per message from 100k to 4M messages (the 4M queue is 2.7 GB on disk),
    // and a queue of many one-message files, where per-file set-up dominates.
    {"small-100k-random-priority", 100000, 8, 0, 256, true, 0},
    {"small-4M-random-priority", 4000000, 16, 0, 256, true, 0},
    {"one-message-files-100k", 100000, 100000, 0, 256, true, 0},
};

struct SegmentFile {
    std::string path;
    std::vector<std::int64_t> offsets;  // frame starts, found by hopping over lengths
};

// The frame offsets of each file, from a plain hop over the lengths (not the scan).
std::vector<SegmentFile> frameOffsets(const Shape& s) {
    std::vector<SegmentFile> files;
    for (int seg = 1; seg <= s.segments; ++seg) {
        SegmentFile f;
        f.path = (queueDir(s) / tavorne::testing::QueueDir::segmentName(seg)).string();
        const auto size = static_cast<std::int64_t>(fs::file_size(f.path));
        const int fd = ::open(f.path.c_str(), O_RDONLY);
        std::int64_t at = 0;
        unsigned char head[9];
        while (at + 9 <= size && ::pread(fd, head, 9, at) == 9) {
            f.offsets.push_back(at);
            const std::int32_t length = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(head[5]) | (static_cast<std::uint32_t>(head[6]) << 8) |
                (static_cast<std::uint32_t>(head[7]) << 16) | (static_cast<std::uint32_t>(head[8]) << 24));
            at += 9 + length;
        }
        ::close(fd);
        files.push_back(std::move(f));
    }
    return files;
}

std::map<std::string, std::map<std::string, double>> gSeconds;  // shape -> method -> best seconds
std::map<std::string, double> gIndexBytesPerMessage;
std::map<std::string, double> gAllocationsPerMessage;

void record(const std::string& shape, const std::string& method, double seconds) {
    auto& slot = gSeconds[shape][method];
    if (slot == 0 || seconds < slot) slot = seconds;
}

template <class F>
void timed(benchmark::State& state, const Shape& s, const char* method, F&& body) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(dt.count());
        record(s.name, method, dt.count());
    }
}

void ReadAll(benchmark::State& state, const Shape* s) {
    ensureQueue(*s);
    const auto files = frameOffsets(*s);
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, kBlock));
    std::int64_t total = 0;
    timed(state, *s, "ReadAll", [&] {
        for (const auto& f : files) {
            const int fd = ::open(f.path.c_str(), O_RDONLY);
            ssize_t got;
            while ((got = ::read(fd, buffer, kBlock)) > 0) total += got;
            ::close(fd);
        }
    });
    benchmark::DoNotOptimize(total);
    std::free(buffer);
}

void PreadPrefix(benchmark::State& state, const Shape* s) {
    ensureQueue(*s);
    const auto files = frameOffsets(*s);
    unsigned char prefix[569];
    std::int64_t sum = 0;
    timed(state, *s, "PreadPrefix", [&] {
        for (const auto& f : files) {
            const int fd = ::open(f.path.c_str(), O_RDONLY);
            for (const std::int64_t at : f.offsets) {
                if (::pread(fd, prefix, sizeof prefix, at) > 0) sum += prefix[9];
            }
            ::close(fd);
        }
    });
    benchmark::DoNotOptimize(sum);
}

void Open(benchmark::State& state, const Shape* s) {
    ensureQueue(*s);
    SilentReporter silent;
    const std::string dir = queueDir(*s).string();
    std::int32_t count = 0;
    timed(state, *s, "Open", [&] {
        const auto heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
        const auto allocationsBefore = gAllocations.load();
        const auto storage = tavorne::openStorage(dir.c_str(), silent);
        const auto allocations = gAllocations.load() - allocationsBefore;
        const auto heapAfter = mallinfo2().uordblks + mallinfo2().hblkhd;
        count = storage->index().count();
        // The index keeps its entries in page mappings, which the heap figures miss.
        const double kept = static_cast<double>(heapAfter - heapBefore) +
                            static_cast<double>(storage->index().storageBytes());
        gIndexBytesPerMessage[s->name] = kept / count;
        gAllocationsPerMessage[s->name] = static_cast<double>(allocations) / count;
    });
    state.counters["messages"] = count;
}

// The walk alone, decoding each live frame's entry but building no index: what the
// reading costs without the index.
void Walk(benchmark::State& state, const Shape* s) {
    ensureQueue(*s);
    const auto files = frameOffsets(*s);
    SilentReporter silent;
    std::int64_t sum = 0;
    timed(state, *s, "Walk", [&] {
        tavorne::SegmentReader reader;
        for (std::size_t i = 0; i < files.size(); ++i) {
            tavorne::walkSegmentFile(files[i].path, static_cast<std::int32_t>(i + 1), reader, silent,
                                     [&](const tavorne::WalkedFrame& f) {
                                         if (!f.live) return;
                                         const auto e = tavorne::indexEntryFromHeader(f.indexedHeader, 1, 0);
                                         sum += e.priority + e.timestamp;
                                     });
        }
    });
    benchmark::DoNotOptimize(sum);
}

void registerAll() {
    for (const Shape& s : kShapes) {
        for (auto [method, fn] : {std::pair{"ReadAll", &ReadAll}, {"PreadPrefix", &PreadPrefix}, {"Walk", &Walk}, {"Open", &Open}}) {
            benchmark::RegisterBenchmark((std::string(method) + "/" + s.name).c_str(), fn, &s)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->MinWarmUpTime(0.2)
                ->MinTime(1.0);
        }
    }
}

void printSummary() {
    std::printf("\n%-27s %10s %12s %10s %10s %8s %9s %11s %11s\n", "queue", "ReadAll", "PreadPrefix", "Walk", "Open",
                "ratio", "ns/msg", "kept B/msg", "allocs/msg");
    for (const Shape& s : kShapes) {
        auto& m = gSeconds[s.name];
        if (m.count("Open") == 0 || m.count("ReadAll") == 0 || m.count("PreadPrefix") == 0) continue;
        const double floor = std::min(m["ReadAll"], m["PreadPrefix"]);
        std::printf("%-27s %8.1fms %10.1fms %8.1fms %8.1fms %7.2fx %9.1f %11.1f %11.5f\n", s.name, m["ReadAll"] * 1e3,
                    m["PreadPrefix"] * 1e3, m["Walk"] * 1e3, m["Open"] * 1e3, m["Open"] / floor,
                    m["Open"] * 1e9 / s.messages, gIndexBytesPerMessage[s.name], gAllocationsPerMessage[s.name]);
    }
    std::printf("(best of the timed runs; ratio = Open / the faster of ReadAll and PreadPrefix)\n");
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
