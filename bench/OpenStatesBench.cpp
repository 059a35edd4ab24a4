// Opening a queue in every memory state of a process, each beside the floor of reading
// the queue's files in the same run on the same core.
//
// States (each sample runs in a child process that this program starts from itself):
//   fresh     the first open of a fresh process (one child per sample);
//   repeated  open and close again and again in one process, the floor read between
//             the opens (one child; its first open is left out);
//   nothp     as repeated, in a process that has transparent huge pages disabled
//             (prctl PR_SET_THP_DISABLE).
// Each sample reads every byte of every segment file in 1 MiB blocks into a page-aligned
// buffer before and after the open (the floor: the faster of the two), then opens the
// storage as TavOpen builds it (openStorage, silent reporter) and destroys it as
// TavClose does. The summary prints, per queue and state, the floor, the open and the
// close (median, with min-max), open / floor, the time per message, the peak memory of
// the fresh process per message (growth of its peak resident set across the open), what
// the open storage keeps per message and the huge pages it held; then the worst state's
// ratio and the kernel's huge-page policy it ran under.
//
// One command (release preset, pinned to two benchmark cores, for the open and the helper
// thread that prepares the index's pages beside it; the queues are written
// once under /tmp/tavorne-bench and reused):
//   cmake --preset release && cmake --build --preset release --target tavorne_bench_OpenStatesBench
//   taskset -c 9,10 build/release/bench/tavorne_bench_OpenStatesBench
// Options: --queues=100k,1M,4M (default 1M,4M; 16M writes an 11 GB queue, removed
// again with --remove-16M), --samples=N (fresh children and repeated opens, default 6).
// bench/open-states.sh runs it under the policies madvise, always and never (as root)
// and puts madvise back.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchQueues.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"

namespace {

namespace fs = std::filesystem;
using tavorne::bench::ensureQueue;
using tavorne::bench::queueDir;
using tavorne::bench::Shape;
using tavorne::bench::SilentReporter;

// Shapes shared with OpenBench (the same names, so the same files), and one of 16M
// messages written only on request.
const Shape kShapes[] = {
    {"small-100k-random-priority", 100000, 8, 0, 256, true, 0},
    {"small-random-priority", 1000000, 8, 0, 256, true, 0},
    {"small-4M-random-priority", 4000000, 16, 0, 256, true, 0},
    {"small-16M-random-priority", 16000000, 32, 0, 256, true, 0},
};
const char* const kShortNames[] = {"100k", "1M", "4M", "16M"};

const char* const kStates[] = {"fresh", "repeated", "nothp"};

const Shape* shapeNamed(const std::string& name) {
    for (std::size_t i = 0; i < std::size(kShapes); ++i) {
        if (name == kShapes[i].name || name == kShortNames[i]) return &kShapes[i];
    }
    return nullptr;
}

std::string shortName(const Shape& s) { return kShortNames[&s - kShapes]; }

// ---- the child: one process, `rounds` samples -------------------------------------

struct Sample {
    double floor = 0;  // seconds
    double open = 0;
    double close = 0;
    std::int64_t messages = 0;
    double peakGrowth = 0;   // bytes the peak resident set grew by across the open
    double kept = 0;         // heap plus index mappings held by the open storage
    double hugeBytes = 0;    // anonymous huge pages of the process with the storage open
};

std::vector<std::string> segmentFiles(const Shape& s) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(queueDir(s))) {
        if (e.path().extension() == ".q") files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

double readAll(const std::vector<std::string>& files, unsigned char* buffer, std::size_t block) {
    const auto t0 = std::chrono::steady_clock::now();
    std::int64_t total = 0;
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        if (fd < 0) continue;
        ssize_t got;
        while ((got = ::read(fd, buffer, block)) > 0) total += got;
        ::close(fd);
    }
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double residentBytes() {
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double peakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

double anonHugeBytes() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("AnonHugePages:", 0) == 0) return std::strtod(line.c_str() + 14, nullptr) * 1024.0;
    }
    return 0;
}

int runChild(const std::string& stateName, const Shape& s, int rounds) {
    if (stateName == "nothp") (void)::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    const auto files = segmentFiles(s);
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, kBlock));
    std::memset(buffer, 0, kBlock);
    SilentReporter silent;
    const std::string dir = queueDir(s).string();
    for (int r = 0; r < rounds; ++r) {
        Sample out;
        const double before = readAll(files, buffer, kBlock);
        const double residentBefore = std::max(residentBytes(), peakResidentBytes());
        const auto heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
        const auto t0 = std::chrono::steady_clock::now();
        auto storage = tavorne::openStorage(dir.c_str(), silent);
        const auto t1 = std::chrono::steady_clock::now();
        out.messages = storage->index().count();
        out.kept = static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd - heapBefore) +
                   static_cast<double>(storage->index().storageBytes());
        out.peakGrowth = peakResidentBytes() - residentBefore;
        out.hugeBytes = anonHugeBytes();
        const auto t2 = std::chrono::steady_clock::now();
        storage.reset();
        const auto t3 = std::chrono::steady_clock::now();
        const double after = readAll(files, buffer, kBlock);
        out.floor = std::min(before, after);
        out.open = std::chrono::duration<double>(t1 - t0).count();
        out.close = std::chrono::duration<double>(t3 - t2).count();
        std::printf("sample %d %.9f %.9f %.9f %lld %.0f %.0f %.0f\n", r, out.floor, out.open, out.close,
                    static_cast<long long>(out.messages), out.peakGrowth, out.kept, out.hugeBytes);
        std::fflush(stdout);
    }
    std::free(buffer);
    return 0;
}

// ---- the parent: runs the children, reports ----------------------------------------

std::string gSelf;  // this program's path
int gSamples = 6;
std::map<std::string, std::map<std::string, std::vector<Sample>>> gResults;  // queue -> state -> samples

std::vector<Sample> runChildren(const std::string& stateName, const Shape& s, int processes, int rounds,
                                int skipFirst) {
    std::vector<Sample> samples;
    for (int p = 0; p < processes; ++p) {
        const std::string command =
            "'" + gSelf + "' --child " + stateName + " " + s.name + " " + std::to_string(rounds);
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) continue;
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            int round = 0;
            long long messages = 0;
            Sample out;
            if (std::sscanf(line, "sample %d %lf %lf %lf %lld %lf %lf %lf", &round, &out.floor, &out.open, &out.close,
                            &messages, &out.peakGrowth, &out.kept, &out.hugeBytes) == 8) {
                out.messages = messages;
                if (round >= skipFirst) samples.push_back(out);
            }
        }
        ::pclose(pipe);
    }
    return samples;
}

void States(benchmark::State& state, const Shape* s, const char* stateName) {
    ensureQueue(*s);
    const std::string name = stateName;
    // fresh: one child per sample; repeated and nothp: one child, its first open left out.
    const std::vector<Sample> samples =
        name == "fresh" ? runChildren(name, *s, gSamples, 1, 0) : runChildren(name, *s, 1, gSamples + 1, 1);
    gResults[shortName(*s)][name] = samples;
    std::size_t i = 0;
    for (auto _ : state) {
        if (samples.empty()) {
            state.SkipWithError("the child process gave no samples");
            break;
        }
        const Sample& x = samples[i++ % samples.size()];
        state.SetIterationTime(x.open);
        state.counters["floor_ms"] = x.floor * 1e3;
        state.counters["close_ms"] = x.close * 1e3;
        state.counters["ratio"] = x.open / x.floor;
    }
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F>
std::vector<double> column(const std::vector<Sample>& samples, F f) {
    std::vector<double> v;
    for (const Sample& x : samples) v.push_back(f(x));
    return v;
}

std::string bracketed(const char* path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('[');
    const auto close = text.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return "unknown";
    return text.substr(open + 1, close - open - 1);
}

void printSummary(const std::vector<const Shape*>& shapes) {
    const std::string policy = "enabled=" + bracketed("/sys/kernel/mm/transparent_hugepage/enabled") +
                               " defrag=" + bracketed("/sys/kernel/mm/transparent_hugepage/defrag");
    double load[3] = {0, 0, 0};
    (void)::getloadavg(load, 3);
    std::printf("\ntransparent huge pages: %s; load average %.2f %.2f %.2f\n", policy.c_str(), load[0], load[1],
                load[2]);
    std::printf("%-5s %-9s %3s %22s %22s %6s %6s %17s %6s %8s %9s %9s %8s\n", "queue", "state", "n",
                "floor ms (min-max)", "open ms (min-max)", "ratio", "worst", "close ms (max)", "c/o", "ns/msg",
                "peak B/m", "kept B/m", "huge MiB");
    for (const Shape* s : shapes) {
        const std::string q = shortName(*s);
        double worstRatio = 0;
        std::string worstState;
        for (const char* st : kStates) {
            const auto& samples = gResults[q][st];
            if (samples.empty()) continue;
            const auto floors = column(samples, [](const Sample& x) { return x.floor * 1e3; });
            const auto opens = column(samples, [](const Sample& x) { return x.open * 1e3; });
            const auto closes = column(samples, [](const Sample& x) { return x.close * 1e3; });
            const auto ratios = column(samples, [](const Sample& x) { return x.open / x.floor; });
            const double ratio = median(opens) / median(floors);
            const double perMessage = median(opens) * 1e6 / static_cast<double>(samples.front().messages);
            const double peak =
                median(column(samples, [](const Sample& x) { return x.peakGrowth / static_cast<double>(x.messages); }));
            const double kept =
                median(column(samples, [](const Sample& x) { return x.kept / static_cast<double>(x.messages); }));
            const double huge = median(column(samples, [](const Sample& x) { return x.hugeBytes / 1048576.0; }));
            // Only a fresh process's first open sets its peak; later opens stay below it.
            char peakText[16] = "-";
            if (std::strcmp(st, "fresh") == 0) std::snprintf(peakText, sizeof peakText, "%.1f", peak);
            std::printf("%-5s %-9s %3zu %8.1f (%5.1f-%5.1f) %8.1f (%5.1f-%5.1f) %5.2fx %5.2fx %7.1f (%6.1f) %6.3f %8.1f %9s %9.1f %8.0f\n",
                        q.c_str(), st, samples.size(), median(floors), *std::min_element(floors.begin(), floors.end()),
                        *std::max_element(floors.begin(), floors.end()), median(opens),
                        *std::min_element(opens.begin(), opens.end()), *std::max_element(opens.begin(), opens.end()),
                        ratio, *std::max_element(ratios.begin(), ratios.end()), median(closes),
                        *std::max_element(closes.begin(), closes.end()), median(closes) / median(opens), perMessage,
                        peakText, kept, huge);
            if (ratio > worstRatio) {
                worstRatio = ratio;
                worstState = st;
            }
        }
        if (!worstState.empty()) {
            std::printf("%-5s worst state: %s at %.2fx its floor (%s)\n", q.c_str(), worstState.c_str(), worstRatio,
                        policy.c_str());
        }
    }
    std::printf("(medians; ratio = median open / median floor, worst = the largest open / floor of one sample;\n"
                " floor = reading every byte in 1 MiB blocks, before and after each open in the same process;\n"
                " c/o = close / open; peak B/m = growth of the fresh process's peak resident set per message;\n"
                " kept B/m = heap and index mappings the open storage holds; huge MiB = anonymous huge pages held)\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        const Shape* s = shapeNamed(argv[3]);
        if (s == nullptr) return 2;
        return runChild(argv[2], *s, std::atoi(argv[4]));
    }
    std::error_code ec;
    gSelf = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) gSelf = argv[0];

    std::vector<const Shape*> shapes = {shapeNamed("1M"), shapeNamed("4M")};
    bool remove16M = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--queues=", 0) == 0) {
            shapes.clear();
            std::stringstream list(arg.substr(9));
            std::string name;
            while (std::getline(list, name, ',')) {
                const Shape* s = shapeNamed(name);
                if (s == nullptr) {
                    std::fprintf(stderr, "unknown queue %s (100k, 1M, 4M or 16M)\n", name.c_str());
                    return 1;
                }
                shapes.push_back(s);
            }
        } else if (arg.rfind("--samples=", 0) == 0) {
            gSamples = std::max(1, std::atoi(arg.c_str() + 10));
        } else if (arg == "--remove-16M") {
            remove16M = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    for (const Shape* s : shapes) {
        for (const char* st : kStates) {
            benchmark::RegisterBenchmark(("OpenStates/" + shortName(*s) + "/" + st).c_str(), States, s, st)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(gSamples);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary(shapes);
    if (remove16M) fs::remove_all(queueDir(*shapeNamed("16M")), ec);
    return 0;
}
