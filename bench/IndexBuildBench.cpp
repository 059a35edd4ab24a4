// Building the message index the way the start-up scan does (one BulkLoad, an add per
// message), side by side with the floor: appending the same entries, unordered, to one
// reserved array. Also MessageIndex::insert + release per message, which moves the
// order's tail on every insert that is not an append (quadratic with random priorities,
// so only at small sizes there), and the plain flat-array insert (search back from the
// end, shift the tail, an ordered registry), to show its quadratic growth.
//
// Counters: bytes_per_entry is the memory the structure holds after the build divided
// by the entry count: the heap (glibc's mallinfo2, arena plus mapped blocks) plus the
// index's own page mappings.
//
// Run: tavorne_bench_IndexBuildBench from a release build.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "index/MessageIndex.h"

namespace {

using tavorne::IndexEntry;
using tavorne::MessageIndex;
using tavorne::PositionHandle;

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

enum class Priorities { Random, One };

// The entries a scan would meet, in arrival order.
const std::vector<IndexEntry>& entries(std::size_t n, Priorities kind) {
    static std::map<std::pair<std::size_t, Priorities>, std::vector<IndexEntry>> cache;
    auto& out = cache[{n, kind}];
    if (out.empty()) {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> byte(0, 255);
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            IndexEntry e;
            e.priority = kind == Priorities::Random ? static_cast<std::int8_t>(byte(rng)) : 0;
            e.segment = static_cast<std::int32_t>(i / 125000);
            e.offset = static_cast<std::int32_t>(i * 700 % 100000000);
            e.timestamp = static_cast<std::int32_t>(i);
            out.push_back(e);
        }
    }
    return out;
}

void setCounters(benchmark::State& state, std::size_t n, std::size_t heldBytes) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
    state.counters["bytes_per_entry"] = static_cast<double>(heldBytes) / static_cast<double>(n);
}

// Times `build(input)` over the entries of `kind`; the structure it returns is measured
// (heap growth plus `ownBytes` of it) and destroyed outside the timing.
template <class Build, class OwnBytes>
void measureBuild(benchmark::State& state, Priorities kind, Build build, OwnBytes ownBytes) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<IndexEntry>& input = entries(n, kind);
    std::size_t held = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto built = build(input);
        benchmark::DoNotOptimize(built.get());
        state.PauseTiming();
        held = heapInUse() - before + ownBytes(*built);
        built.reset();
        state.ResumeTiming();
    }
    setCounters(state, n, held);
}

std::size_t indexBytes(const MessageIndex& index) { return index.storageBytes(); }

// MessageIndex, filled by insert + release per entry.
void buildIndex(benchmark::State& state, Priorities kind) {
    measureBuild(state, kind, [](const std::vector<IndexEntry>& input) {
        auto index = std::make_unique<MessageIndex>();
        for (const IndexEntry& e : input) {
            PositionHandle h = index->insert(e);
            h.release();
        }
        return index;
    }, indexBytes);
}

// MessageIndex, filled the scan's way: one bulk load.
void buildBulk(benchmark::State& state, Priorities kind) {
    measureBuild(state, kind, [](const std::vector<IndexEntry>& input) {
        auto index = std::make_unique<MessageIndex>();
        MessageIndex::BulkLoad load(*index);
        for (const IndexEntry& e : input) {
            load.add(e);
        }
        load.finish();
        return index;
    }, indexBytes);
}

// The floor: append every entry to one array reserved in advance, unordered.
void buildFloor(benchmark::State& state, Priorities kind) {
    measureBuild(state, kind, [](const std::vector<IndexEntry>& input) {
        auto array = std::make_unique<std::vector<IndexEntry>>();
        array->reserve(input.size());
        for (const IndexEntry& e : input) {
            array->push_back(e);
        }
        return array;
    }, [](const std::vector<IndexEntry>&) { return std::size_t{0}; });
}

// The plain algorithm: one growable array, search back from the end, insert there and
// shift the tail; an ordered registry (head and end handles plus the returned one)
// shifted once per insert.
struct FlatArrayIndex {
    std::vector<IndexEntry> entries;
    std::map<std::uint32_t, std::int32_t> registry{{1, 0}, {3, 0}};
    std::int32_t nextId = 4;
};

void buildFlatArray(benchmark::State& state, Priorities kind) {
    measureBuild(state, kind, [](const std::vector<IndexEntry>& input) {
        auto flat = std::make_unique<FlatArrayIndex>();
        auto& array = flat->entries;
        auto& registry = flat->registry;
        for (const IndexEntry& e : input) {
            std::size_t k = array.size();
            while (k > 0 && array[k - 1].priority < e.priority) {
                --k;
            }
            array.insert(array.begin() + static_cast<std::ptrdiff_t>(k), e);
            const auto count = static_cast<std::uint32_t>(array.size());
            for (auto it = registry.begin(); it != registry.end();) {
                auto position = static_cast<std::uint32_t>(it->second);
                if (position >= k) {
                    ++position;
                }
                it->second = static_cast<std::int32_t>(position);
                it = position > count ? registry.erase(it) : std::next(it);
            }
            const std::int32_t id = flat->nextId++;
            registry[static_cast<std::uint32_t>(id)] = static_cast<std::int32_t>(k);
            registry.erase(static_cast<std::uint32_t>(id));
        }
        return flat;
    }, [](const FlatArrayIndex&) { return std::size_t{0}; });
}

void BM_BulkRandomPriorities(benchmark::State& state) { buildBulk(state, Priorities::Random); }
void BM_BulkOnePriority(benchmark::State& state) { buildBulk(state, Priorities::One); }
void BM_IndexRandomPriorities(benchmark::State& state) { buildIndex(state, Priorities::Random); }
void BM_FloorRandomPriorities(benchmark::State& state) { buildFloor(state, Priorities::Random); }
void BM_IndexOnePriority(benchmark::State& state) { buildIndex(state, Priorities::One); }
void BM_FloorOnePriority(benchmark::State& state) { buildFloor(state, Priorities::One); }
void BM_FlatArrayRandomPriorities(benchmark::State& state) { buildFlatArray(state, Priorities::Random); }
void BM_FlatArrayOnePriority(benchmark::State& state) { buildFlatArray(state, Priorities::One); }

constexpr std::int64_t kMillion = 1000000;

BENCHMARK(BM_BulkRandomPriorities)->Arg(10000)->Arg(30000)->Arg(kMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorRandomPriorities)->Arg(10000)->Arg(30000)->Arg(kMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexRandomPriorities)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatArrayRandomPriorities)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkOnePriority)->Arg(kMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOnePriority)->Arg(kMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorOnePriority)->Arg(kMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatArrayOnePriority)->Arg(kMillion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
