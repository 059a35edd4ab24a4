// A small tmpfs mounted on a fresh directory for one test and unmounted when it goes,
// for what the tool does when its file system fills up. Linux only, and only for a
// process that may mount (root): mounted() tells whether it was.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "SegmentWriter.h"

namespace tavorne::tooltest {

class SmallTmpfs {
public:
    // `size` as mount(8) takes it, for example "2m".
    explicit SmallTmpfs(const std::string& size) {
        if (::mount("tavorne-test", dir_.str().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
            mounted_ = true;
        } else {
            problem_ = std::strerror(errno);
        }
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount(dir_.str().c_str());
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const noexcept { return mounted_; }
    // Why the mount failed (the system's message), when it did.
    const std::string& problem() const noexcept { return problem_; }
    const std::filesystem::path& path() const noexcept { return dir_.path(); }
    std::string str() const { return dir_.str(); }

private:
    testing::QueueDir dir_;
    bool mounted_ = false;
    std::string problem_;
};

}  // namespace tavorne::tooltest
