// The allocation-failure sweep on prepared queues: for the library (TavOpen, a round of
// peeks with and without bodies, TavClose), for a storage with its archive companion,
// and for the tool's main commands, every allocation is failed in turn, once and from
// then on, each in a fresh child of the sweep program (tests/hardening/allocation).
//
// Every allocation is swept when TAVORNE_ALLOC_SWEEP=full; otherwise at most
// kBoundedSweep values of k per run, spread evenly over all of them (docs/hardening.md).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "SegmentWriter.h"
#include "Sanitizers.h"

namespace {

using tavorne::testing::FrameSpec;
using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;
using tavorne::testing::makeBody;
using tavorne::testing::seededFrame;

// Values of k per run in the bounded sweep of the normal test run; fewer under a
// sanitizer, where each child costs several times as much.
#if defined(TAVORNE_SANITIZED)
constexpr int kBoundedSweep = 60;
#else
constexpr int kBoundedSweep = 120;
#endif
// Bodies on both sides of the size the peek holds without a heap block (4096 - 569).
constexpr std::size_t kSmallBody = 100;
constexpr std::size_t kInlineLimit = 4096 - 569;
constexpr std::size_t kLargeBody = 9000;

// Queue "mixed": every path of the scan and the peek. Segment 1 holds live frames of
// several priorities with bodies below, at and above the inline size, a removed frame,
// a frame without a body length, one with a negative body length and one whose body
// length reaches past the end of the file; segment 2 ends in a wrong magic; segment 3
// ends inside a message header; segment 4 holds a frame whose length is too small to
// peek; a listed name that is no segment and one whose file is missing.
// Messages indexed: 11.
constexpr int kMixedMessages = 11;
void writeMixedQueue(const QueueDir& dir) {
    SegmentWriter s1;
    s1.add(seededFrame(1, 3, kSmallBody));
    s1.add(seededFrame(2, 7, kLargeBody));
    s1.add(tavorne::testing::removedFrame(3, kSmallBody));
    s1.add(seededFrame(4, -2, kInlineLimit));
    FrameSpec noLength = seededFrame(5, 0, kSmallBody);
    noLength.bodyLength = -1;
    s1.add(noLength);
    FrameSpec negative = seededFrame(6, 1, kSmallBody);
    negative.bodyLength = -5;
    s1.add(negative);
    s1.add(seededFrame(7, 0, kInlineLimit + 1));
    FrameSpec beyond = seededFrame(8, 0, kSmallBody);
    beyond.bodyLength = 1 << 20;
    s1.add(beyond);
    dir.write(1, s1);

    SegmentWriter s2;
    s2.add(seededFrame(9, 5, 0));
    const std::size_t bad = s2.add(seededFrame(10, 5, kSmallBody));
    s2.setU32(SegmentWriter::magicAt(bad), 0x12345678);
    dir.write(2, s2);

    SegmentWriter s3;
    s3.add(seededFrame(11, 2, kLargeBody));
    const std::size_t cut = s3.add(seededFrame(12, 2, kSmallBody));
    s3.truncateTo(SegmentWriter::headerAt(cut) + 20);
    dir.write(3, s3);

    SegmentWriter s4;
    FrameSpec shortFrame = seededFrame(13, 4, kSmallBody);
    shortFrame.length = 559;
    s4.add(shortFrame);
    s4.add(seededFrame(14, -128, kSmallBody));
    dir.write(4, s4);

    dir.writeFile("abc.q", {1, 2, 3});
    dir.writeFile("7.q", {});  // no 00000007.q beside it
}

// Queue "archive": a few messages and an "archive" subdirectory with segments of its
// own, which the companion (mode "8") lists nothing of. Messages indexed: 3.
constexpr int kArchiveMessages = 3;
void writeArchiveQueue(const QueueDir& dir) {
    SegmentWriter s1;
    s1.add(seededFrame(21, 0, kSmallBody));
    s1.add(seededFrame(22, 9, kLargeBody));
    s1.add(seededFrame(23, 0, kInlineLimit));
    dir.write(1, s1);
    const std::filesystem::path archive = dir.makeSubdir("archive");
    SegmentWriter a;
    a.add(seededFrame(24, 0, kSmallBody));
    a.writeTo(archive / QueueDir::segmentName(1));
}

struct SweepResult {
    int status = -1;
    std::string output;
    std::uint64_t counted = 0;
    std::uint64_t swept = 0;
    std::uint64_t children = 0;
    std::uint64_t failed = 0;
};

std::string quoted(const std::string& word) {
    std::string q = "'";
    for (const char c : word) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

SweepResult runSweep(const std::vector<std::string>& args) {
    const char* full = std::getenv("TAVORNE_ALLOC_SWEEP");
    const bool everyK = full != nullptr && std::string(full) == "full";
    std::string command = quoted(TAVORNE_ALLOC_SWEEP_PATH);
    for (std::size_t i = 0; i < args.size(); ++i) {
        // args[1] is the family; the limit goes after it.
        command += " " + quoted(args[i]);
        if (i == 1) command += everyK ? " 0" : " " + std::to_string(kBoundedSweep);
    }
    command += " 2>&1";
    SweepResult r;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) r.output.append(chunk.data(), got);
    r.status = ::pclose(pipe);
    std::smatch m;
    static const std::regex summary(
        R"(counted (\d+) allocations[^;]*; swept (\d+) of them; children (\d+); failed (\d+))");
    if (std::regex_search(r.output, m, summary)) {
        r.counted = std::stoull(m[1]);
        r.swept = std::stoull(m[2]);
        r.children = std::stoull(m[3]);
        r.failed = std::stoull(m[4]);
    }
    return r;
}

// The families of allocation this build can fail: operator new always, the malloc
// family only without sanitizers (which own malloc themselves).
std::vector<std::string> families() {
#if defined(TAVORNE_SANITIZED)
    return {"new"};
#else
    return {"new", "malloc"};
#endif
}

// Runs the sweep and checks its summary. Every operation here makes operator new
// calls; some make no direct malloc-family call at all (the library allocates through
// operator new, the C library only for directory listings and the scan's buffer).
void expectCleanSweep(const std::string& label, const std::vector<std::string>& args) {
    const SweepResult r = runSweep(args);
    SCOPED_TRACE(r.output);
    ASSERT_TRUE(WIFEXITED(r.status)) << "the sweep program died";
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    if (args[1] == "new") {
        EXPECT_GT(r.counted, 0u);
        EXPECT_GT(r.swept, 0u);
    }
    EXPECT_LE(r.swept, r.counted);
    if (r.counted > 0) {
        EXPECT_GT(r.swept, 0u);
    }
    EXPECT_EQ(r.children, 2 * r.swept) << "one child per k for each of the two plans";
    EXPECT_EQ(r.failed, 0u);
    std::printf("%s, %s: %s", label.c_str(), args[1].c_str(), r.output.c_str());
}

class AllocationFailureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        mixed_ = new QueueDir;
        writeMixedQueue(*mixed_);
        archive_ = new QueueDir;
        writeArchiveQueue(*archive_);
    }
    static void TearDownTestSuite() {
        delete mixed_;
        delete archive_;
        mixed_ = archive_ = nullptr;
    }
    static QueueDir* mixed_;
    static QueueDir* archive_;
};
QueueDir* AllocationFailureTest::mixed_ = nullptr;
QueueDir* AllocationFailureTest::archive_ = nullptr;

// One more peek than there are messages, so that the end of the queue is met too.
TEST_F(AllocationFailureTest, LibraryOnADamagedQueueWithSmallAndLargeBodies) {
    for (const std::string& family : families()) {
        expectCleanSweep("library, mixed queue", {"library", family, std::to_string(kMixedMessages + 1), mixed_->str()});
    }
}

TEST_F(AllocationFailureTest, LibraryOnAMissingDirectory) {
    for (const std::string& family : families()) {
        expectCleanSweep("library, missing directory", {"library", family, "1", mixed_->str() + "/no-such-directory"});
    }
}

TEST_F(AllocationFailureTest, StorageWithItsArchiveCompanion) {
    for (const std::string& family : families()) {
        expectCleanSweep("storage in mode 2, archive queue",
                         {"archive", family, std::to_string(kArchiveMessages + 1), archive_->str()});
    }
}

// The tool's main commands on the damaged queue: each either does what it does with
// memory or ends with exit status 5 and one line on standard error. One test per
// command, so that they run side by side.
struct ToolCase {
    const char* name;
    std::vector<std::string> words;  // after the command name; "DIR" stands for the queue
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

class ToolAllocationFailureTest : public AllocationFailureTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolAllocationFailureTest, CommandEndsCleanly) {
    const std::string dir = mixed_->str();
    for (const std::string& family : families()) {
        std::vector<std::string> args = {"tool", family};
        for (const std::string& word : GetParam().words) {
            if (word == "DIR") {
                args.push_back(dir);
            } else if (word == "SEGMENT1") {
                args.push_back(dir + "/" + QueueDir::segmentName(1));
            } else {
                args.push_back(word);
            }
        }
        expectCleanSweep(std::string("tool ") + GetParam().name, args);
    }
}

const ToolCase kToolCases[] = {
    {"list", {"list", "DIR"}},
    {"list_json", {"list", "DIR", "--json"}},
    {"show", {"show", "DIR", "1"}},
    {"show_json", {"show", "DIR", "0", "--json"}},
    {"body", {"body", "DIR", "1"}},
    {"check", {"check", "DIR"}},
    {"stats_json", {"stats", "DIR", "--json"}},
    {"segments", {"segments", "DIR"}},
    {"frame", {"frame", "SEGMENT1", "0"}},
};
INSTANTIATE_TEST_SUITE_P(Commands, ToolAllocationFailureTest, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& c) { return std::string(c.param.name); });

}  // namespace
