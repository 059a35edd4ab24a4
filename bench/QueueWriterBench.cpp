// Writing a generated queue (tavorne-sample-queue --messages, the writer library's
// writeGeneratedQueue) side by side with its floor.
//
//   Generate/n    writeGeneratedQueue of n messages over 8 segment files, bodies of 0 to
//                 256 bytes (about 697 bytes a message): headers and bodies built, files
//                 written through a 1 MiB buffer.
//   Floor/n       the same number of bytes written to 8 files in 1 MiB writes from a
//                 buffer filled once: the least a writer of that queue can do.
//
// The ratio Generate / Floor is the cost of building the frames. Files go to a fresh
// directory under the system's temporary directory, rewritten each iteration (the
// page cache absorbs them: this measures the writer, not the disk).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "writer/GeneratedQueue.h"
#include "writer/SegmentWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kSegments = 8;

// The directory the benchmarks write into, removed when the program ends.
class Scratch {
public:
    Scratch() {
        std::string templ = (fs::temp_directory_path() / "tavorne-writer-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path_ = templ;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& scratch() {
    static const Scratch dir;
    return dir.path();
}

tavorne::writer::QueueShape shapeOf(std::int64_t messages) {
    tavorne::writer::QueueShape shape;
    shape.messages = messages;
    shape.segments = kSegments;
    return shape;
}

void Generate(benchmark::State& state) {
    const auto shape = shapeOf(state.range(0));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes = tavorne::writer::writeGeneratedQueue(shape, scratch()).bytes;
    }
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
}

void Floor(benchmark::State& state) {
    // The bytes the generator writes for the same shape, measured once.
    const std::int64_t total = tavorne::writer::writeGeneratedQueue(shapeOf(state.range(0)), scratch()).bytes;
    const std::vector<char> chunk(1 << 20, 'q');
    for (auto _ : state) {
        for (std::int32_t s = 0; s < kSegments; ++s) {
            const std::string path = (scratch() / tavorne::writer::segmentFileName(s + 1)).string();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                state.SkipWithError("cannot open the floor's file");
                return;
            }
            std::int64_t left = total / kSegments + (s == 0 ? total % kSegments : 0);
            while (left > 0) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
                if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) break;
                left -= static_cast<std::int64_t>(n);
            }
            ::close(fd);
        }
    }
    state.SetBytesProcessed(total * state.iterations());
}

}  // namespace

BENCHMARK(Generate)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(Floor)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
