// Runs a fuzz target without libFuzzer: every file named on the command line, and every
// file inside every directory named there (in name order), is fed to
// LLVMFuzzerTestOneInput once. A directory that does not exist is taken as empty, so a
// target whose corpus holds no findings yet still replays its seeds. Built with any
// compiler; the normal test run replays the corpus and the seeds this way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> inDir;
            for (const auto& e : fs::directory_iterator(arg, ec)) {
                if (e.is_regular_file(ec)) inDir.push_back(e.path());
            }
            std::sort(inDir.begin(), inDir.end());
            inputs.insert(inputs.end(), inDir.begin(), inDir.end());
        } else if (fs::is_regular_file(arg, ec)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "replay: %s does not exist, taken as empty\n", argv[i]);
        }
    }
    for (const auto& p : inputs) {
        const std::vector<std::uint8_t> data = readAll(p);
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", p.string().c_str(), data.size());
        // A copy of exactly the input's size, as libFuzzer hands it over.
        std::vector<std::uint8_t> exact(data);
        LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    }
    std::fprintf(stderr, "replay: %zu inputs, no failure\n", inputs.size());
    return 0;
}
