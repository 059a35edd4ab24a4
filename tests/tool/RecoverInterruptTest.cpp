// tavorne recover interrupted: killed (SIGKILL) at random moments of a copy of a queue
// of a few hundred MB, stopped by SIGTERM and SIGINT, onto a file system that fills up.
// Each time the queue directory stays byte for byte what it was, and OUT is either not
// there or whole (the very copy of an uninterrupted run, clean for check); what a kill
// leaves is the staging directory, which check calls incomplete; a stop by signal or a
// full disk leaves nothing at all. Linux only (signals, tmpfs).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SmallTmpfs.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

namespace fs = std::filesystem;

// A digest of every file under `dir` (name, size and a 64-bit hash of the bytes).
std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>> digest(const fs::path& dir) {
    std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>> files;
    std::vector<char> buffer(1 << 20);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::uint64_t h = 1469598103934665603ull;
        std::uintmax_t size = 0;
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                const auto got = static_cast<std::size_t>(in.gcount());
                size += got;
                // Eight bytes at a time: fast enough for hundreds of MB per run.
                std::size_t i = 0;
                for (; i + 8 <= got; i += 8) {
                    std::uint64_t w;
                    std::memcpy(&w, buffer.data() + i, 8);
                    h = (h ^ w) * 1099511628211ull;
                }
                for (; i < got; ++i) h = (h ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
            }
        }
        files[fs::relative(e.path(), dir).string()] = {size, h};
    }
    return files;
}

// The queue for the kill runs, written once per test program: 60 segment files of
// 4 MiB (frames with 64 KiB bodies), 600 files of one small frame, and a file with a
// damage in the middle; about 250 MB.
const QueueDir& bigQueue() {
    static const QueueDir* dir = [] {
        auto* d = new QueueDir;
        SegmentWriter big;
        for (int i = 0; i < 64; ++i) {
            FrameSpec f = mixedMessage(i);
            f.body = tavorne::testing::makeBody(64 * 1024 - 569, static_cast<std::uint32_t>(i));
            big.add(f);
        }
        std::int64_t number = 1;
        for (int i = 0; i < 60; ++i) d->write(number++, big);
        for (int i = 0; i < 600; ++i) {
            SegmentWriter small;
            small.add(mixedMessage(i));
            d->write(number++, small);
        }
        SegmentWriter damaged;
        std::size_t at = 0;
        for (int i = 0; i < 5; ++i) {
            const std::size_t offset = damaged.add(mixedMessage(i));
            if (i == 2) at = offset;
        }
        damaged.setU32(SegmentWriter::magicAt(at), 0);
        d->write(number++, damaged);
        return d;
    }();
    return *dir;
}

std::string stagingOf(const fs::path& out) { return (out.parent_path() / ("." + out.filename().string() + ".recover-incomplete")).string(); }

TEST(RecoverInterrupt, KilledOrStoppedAtRandomMomentsLeavesNothingOrTheWholeCopy) {
    const QueueDir& dir = bigQueue();
    const auto before = digest(dir.path());

    // An uninterrupted run: the copy every interrupted one must match when it is there.
    QueueDir outParent;
    const fs::path reference = outParent.path() / "reference";
    const auto start = std::chrono::steady_clock::now();
    const ToolResult whole = runTool({"recover", dir.str(), reference.string(), "-q"});
    const auto full = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(whole.exitCode, 1) << whole.err;  // the damaged file
    const auto copy = digest(reference);
    ASSERT_EQ(runTool({"check", reference.string(), "-q"}).exitCode, 0);
    const auto fullMicros = std::chrono::duration_cast<std::chrono::microseconds>(full).count();

    constexpr int kRuns = 16;
    std::mt19937 random(20261226);
    int absent = 0, whole_ = 0, staged = 0;
    const int signals[] = {SIGKILL, SIGKILL, SIGTERM, SIGINT};
    for (int run = 0; run < kRuns; ++run) {
        const int signal = signals[run % 4];
        SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(signal));
        const fs::path out = outParent.path() / ("out" + std::to_string(run));
        // Anywhere from the start to the end of an uninterrupted run (the first run, of a
        // cold cache, is the slowest: some later ones finish before their signal).
        const auto after = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, fullMicros)(random));
        BackgroundTool tool({"recover", dir.str(), out.string(), "-q"});
        std::this_thread::sleep_for(after);
        const ToolResult r = tool.stop(signal);
        const bool finished = r.exitCode == 1;
        if (!finished) {
            EXPECT_EQ(r.exitCode, -1) << "ended by the signal: " << r.err;
        }
        if (fs::exists(out)) {
            ++whole_;
            EXPECT_EQ(digest(out), copy) << "OUT is there, so it is whole";
            EXPECT_EQ(runTool({"check", out.string(), "-q"}).exitCode, 0);
        } else {
            ++absent;
            EXPECT_EQ(runTool({"check", out.string(), "-q"}).exitCode, 3);
        }
        const std::string staging = stagingOf(out);
        if (fs::exists(staging)) {
            ++staged;
            EXPECT_EQ(signal, SIGKILL) << "a stop by SIGTERM or SIGINT removes the staging directory";
            const ToolResult check = runTool({"check", staging});
            EXPECT_EQ(check.exitCode, 1);
            EXPECT_NE(check.out.find("incomplete"), std::string::npos) << check.out;
            // A new recover into the same OUT names the leftover instead of mixing into it.
            if (!fs::exists(out)) {
                const ToolResult again = runTool({"recover", dir.str(), out.string()});
                EXPECT_EQ(again.exitCode, 5);
                EXPECT_NE(again.err.find("was interrupted"), std::string::npos) << again.err;
                EXPECT_FALSE(fs::exists(out));
            }
            fs::remove_all(staging);
        }
        fs::remove_all(out);
    }
    std::cout << "[ NOTE     ] " << kRuns << " interrupted runs over " << fullMicros / 1000 << " ms: OUT absent " << absent
              << ", whole " << whole_ << "; a staging directory left " << staged << " time(s)\n";
    EXPECT_EQ(digest(dir.path()), before) << "the queue directory changed";
}

// A file system that fills up: recover fails (exit 5, no space), and nothing of the
// copy is left on it. Needs a tmpfs of its own, so root that may mount.
TEST(RecoverInterrupt, AFullFileSystemLeavesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs needs root";
    QueueDir dir;
    writeMixedQueue(dir, 3000, 3000);  // about 2.2 MB in one file
    SegmentWriter second;
    second.add(mixedMessage(1));
    dir.write(9, second);
    const auto before = digest(dir.path());
    const SmallTmpfs mountPoint("2m");
    if (!mountPoint.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here (" << mountPoint.problem() << ")";
    const fs::path out = mountPoint.path() / "out";
    const ToolResult r = runTool({"recover", dir.str(), out.string()});
    EXPECT_EQ(r.exitCode, 5) << r.out;
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::directory_iterator(mountPoint.path()) == fs::directory_iterator())
        << "neither OUT nor its staging directory is left";
    EXPECT_EQ(digest(dir.path()), before);

    // OUT as the mount point itself (an empty directory, not renamed over): refused at
    // the end with a hint, and nothing left either.
    QueueDir small;
    writeMixedQueue(small, 4, 2);
    const ToolResult onMount = runTool({"recover", small.str(), mountPoint.str()});
    EXPECT_EQ(onMount.exitCode, 5);
    EXPECT_NE(onMount.err.find("mount point"), std::string::npos) << onMount.err;
    EXPECT_TRUE(fs::directory_iterator(mountPoint.path()) == fs::directory_iterator());
}

}  // namespace
}  // namespace tavorne::tooltest
