// One scratch directory per fuzz process (in /dev/shm when it is writable, so that the
// files cost no disk work), removed with everything in it when the process ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <random>

#include "FuzzCheck.h"

namespace tavorne::fuzz {

class ScratchDir {
public:
    ScratchDir() {
        // A fresh name made by whoever creates it first (create_directory fails on
        // a name that exists, or where this process may not write), on every platform.
        namespace fs = std::filesystem;
        std::random_device seed;
        for (const fs::path& base : {fs::path("/dev/shm"), fs::temp_directory_path()}) {
            for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
                const fs::path candidate = base / ("tavorne-fuzz-" + std::to_string(seed()));
                std::error_code ec;
                if (fs::create_directory(candidate, ec)) path_ = candidate;
                if (ec) break;
            }
            if (!path_.empty()) break;
        }
        TAV_FUZZ_CHECK(!path_.empty());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Removes everything inside the directory.
    void clear() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
    }
    const std::filesystem::path& path() const { return path_; }

    // The process's one scratch directory.
    static ScratchDir& instance() {
        static ScratchDir dir;
        return dir;
    }

private:
    std::filesystem::path path_;
};

}  // namespace tavorne::fuzz
