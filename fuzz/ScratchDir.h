// One scratch directory per fuzz process (in /dev/shm when it is writable, so that the
// files cost no disk work), removed with everything in it when the process ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "FuzzCheck.h"

namespace tavorne::fuzz {

class ScratchDir {
public:
    ScratchDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                            ? fs::path("/dev/shm")
                            : fs::temp_directory_path();
        std::string templ = (base / "tavorne-fuzz-XXXXXX").string();
        TAV_FUZZ_CHECK(::mkdtemp(templ.data()) != nullptr);
        path_ = templ;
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
