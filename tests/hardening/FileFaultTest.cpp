// Every file operation of the scan and of the peek made to fail in turn, through the
// platform's fault seam: the Nth call fails once, or fails with every call after it, N
// rising until the operation runs clean. The scan must end the file it was walking
// (keeping what it had indexed) and load the others; the peek must answer QERR_IO and
// leave the caller's record and body buffer untouched, unless only the closing failed.
// Nothing may leak: no descriptor, no handle registration, no cursor (and no memory,
// which the sanitizer builds check).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "HardeningSupport.h"
#include "SegmentWriter.h"
#include "support/FileHandle.h"

namespace tavorne::hardening {
namespace {

using testing::FrameSpec;
using testing::QueueDir;
using testing::SegmentWriter;

// Which call fails, and the record of every call the hook saw.
struct FaultPlan {
    std::size_t failAt = 0;  // 1-based; 0 fails nothing
    bool forGood = false;
    std::size_t calls = 0;
    std::size_t injected = 0;
    std::vector<FileOp> ops;
};

bool faultHook(FileOp op, void* context) {
    auto* plan = static_cast<FaultPlan*>(context);
    ++plan->calls;
    plan->ops.push_back(op);
    const bool fail = plan->failAt != 0 && (plan->calls == plan->failAt || (plan->forGood && plan->calls > plan->failAt));
    if (fail) ++plan->injected;
    return fail;
}

// Installs the hook for one scope.
class FaultScope {
public:
    explicit FaultScope(FaultPlan& plan) { setFileFaultHook(&faultHook, &plan); }
    ~FaultScope() { setFileFaultHook(nullptr, nullptr); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

const char* opName(FileOp op) {
    switch (op) {
        case FileOp::Open: return "open";
        case FileOp::Read: return "read";
        case FileOp::Size: return "size";
        case FileOp::Close: return "close";
        case FileOp::Write: return "write";  // the tool's new files; the library never writes
        case FileOp::Sync: return "sync";
    }
    return "?";
}

// Offsets of the indexed frames of each segment, in file order.
using SegmentOffsets = std::map<std::int32_t, std::vector<std::int32_t>>;

SegmentOffsets offsetsBySegment(const QStorage& storage) {
    SegmentOffsets out;
    const MessageIndex& index = storage.index();
    for (std::int32_t p = 0; p < index.count(); ++p) {
        const IndexEntry& e = index.entryAtPosition(p);
        out[e.segment].push_back(e.offset);
    }
    for (auto& [segment, offsets] : out) std::sort(offsets.begin(), offsets.end());
    return out;
}

std::size_t gInjectedScanFaults = 0;
std::size_t gInjectedPeekFaults = 0;

class FileFaults : public ::testing::Test {
protected:
    void SetUp() override {
        // Segment 1: large bodies, so the scan reads it in several blocks; its third frame
        // is removed. Segments 2 and 3: small frames.
        SegmentWriter one;
        for (std::uint8_t i = 0; i < 6; ++i) {
            FrameSpec f = testing::seededFrame(i, static_cast<std::int8_t>(i % 3), 40 * 1024);
            f.removed = i == 2 ? 1 : 0;
            one.add(f);
        }
        SegmentWriter two;
        for (std::uint8_t i = 10; i < 13; ++i) two.add(testing::seededFrame(i, 1, 16));
        SegmentWriter three;
        for (std::uint8_t i = 20; i < 22; ++i) three.add(testing::seededFrame(i, 4, 0));
        dir_.write(1, one);
        dir_.write(2, two);
        dir_.write(3, three);
        segments_ = {1, 2, 3};
    }

    QueueDir dir_;
    std::vector<std::int32_t> segments_;
};

TEST_F(FileFaults, ScanEndsTheFailingFileAndLoadsTheOthers) {
    KeepingReporter cleanReporter;
    FaultPlan clean;
    SegmentOffsets full;
    std::size_t registry = 0;
    {
        FaultScope scope(clean);
        auto storage = openQueue(dir_.str(), cleanReporter);
        full = offsetsBySegment(*storage);
        registry = storage->index().registrySize();
    }
    ASSERT_EQ(full.size(), 3u);
    ASSERT_EQ(full[1].size(), 5u);
    ASSERT_EQ(clean.injected, 0u);
    const std::size_t total = clean.ops.size();
    ASSERT_GE(total, 3u * 3u) << "open, size, read(s) and close per file";
    std::string sequence;
    for (FileOp op : clean.ops) sequence += std::string(sequence.empty() ? "" : " ") + opName(op);
    RecordProperty("scan_calls", sequence);

    for (bool forGood : {false, true}) {
        for (std::size_t n = 1; n <= total + 1; ++n) {
            const FileOp op = n <= total ? clean.ops[n - 1] : FileOp::Close;
            SCOPED_TRACE(std::string(forGood ? "for good" : "once") + " from call " + std::to_string(n) + " (" +
                         opName(op) + ")");
            // The file the failing call belongs to: the one opened last before it.
            std::size_t opens = 0;
            for (std::size_t i = 0; i < std::min(n, total); ++i) opens += clean.ops[i] == FileOp::Open ? 1u : 0u;
            const std::size_t file = opens == 0 ? 0 : opens - 1;

            const std::size_t fds = openDescriptorCount();
            FaultPlan plan;
            plan.failAt = n;
            plan.forGood = forGood;
            KeepingReporter reporter;
            SegmentOffsets got;
            {
                FaultScope scope(plan);
                auto storage = openQueue(dir_.str(), reporter);
                got = offsetsBySegment(*storage);
                EXPECT_EQ(storage->index().registrySize(), registry);
                EXPECT_TRUE(storage->cursors().cursors().empty());
            }
            EXPECT_EQ(openDescriptorCount(), fds);
            gInjectedScanFaults += plan.injected;
            if (n > total) {
                EXPECT_EQ(plan.injected, 0u);
                EXPECT_EQ(got, full);
                continue;
            }
            EXPECT_GE(plan.injected, 1u);

            for (std::size_t i = 0; i < segments_.size(); ++i) {
                const std::int32_t s = segments_[i];
                const std::vector<std::int32_t>& want = full[s];
                const std::vector<std::int32_t> have = got.count(s) ? got[s] : std::vector<std::int32_t>{};
                if (i < file || (i > file && !forGood) || (i == file && op == FileOp::Close)) {
                    EXPECT_EQ(have, want) << "segment " << s << " must be complete";
                } else if (i > file) {
                    EXPECT_TRUE(have.empty()) << "segment " << s << " cannot open once every call fails";
                } else if (op == FileOp::Open) {
                    EXPECT_TRUE(have.empty()) << "segment " << s << " did not open";
                } else {
                    // What the walk had indexed before the failure: a prefix in file order.
                    ASSERT_LE(have.size(), want.size()) << "segment " << s;
                    EXPECT_TRUE(std::equal(have.begin(), have.end(), want.begin())) << "segment " << s;
                }
            }
            if (op == FileOp::Read && !forGood) {
                EXPECT_EQ(reporter.count(DamageKind::ReadError), 1u);
            }
            EXPECT_EQ(reporter.count(DamageKind::BadMagic) + reporter.count(DamageKind::ShortMessageHeader), 0u);
        }
    }
}

// The peek of one position, both through the storage (as TavPeek runs it) and through
// TavPeek itself, with each of its file calls failing in turn.
class PeekFaults : public FileFaults {
protected:
    void SetUp() override {
        // A body larger than the first read of a peek (a size query and a second read), a
        // small one, an empty one and one without a length.
        SegmentWriter w;
        w.add(testing::seededFrame(1, 3, 20000));
        w.add(testing::seededFrame(2, 2, 100));
        w.add(testing::seededFrame(3, 1, 0));
        FrameSpec unset = testing::seededFrame(4, 0, 8);
        unset.bodyLength = -1;
        w.add(unset);
        dir_.write(7, w);
    }

    using PeekFn = PeekOutcome (*)(QStorage* storage, std::int32_t n, bool withBody, std::size_t bufferSize);

    static PeekOutcome viaStorage(QStorage* storage, std::int32_t n, bool withBody, std::size_t bufferSize) {
        return peekOnce(*storage, n, withBody, bufferSize);
    }
    static PeekOutcome viaExport(QStorage*, std::int32_t n, bool withBody, std::size_t bufferSize) {
        PeekOutcome o;
        std::memset(&o.result, kMarker, sizeof o.result);
        o.body.assign(bufferSize, kMarker);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[bufferSize]);
        std::memset(exact.get(), kMarker, bufferSize);
        o.rc = TavPeek(n, withBody ? 1 : 0, &o.result, exact.get());
        if (bufferSize > 0) std::memcpy(o.body.data(), exact.get(), bufferSize);
        return o;
    }

    void runAll(QStorage* storage, PeekFn peek, std::int32_t count) {
        for (std::int32_t n = 0; n < count; ++n) {
            for (bool withBody : {false, true}) {
                const PeekOutcome sizing = peek(storage, n, false, 0);
                ASSERT_EQ(sizing.rc, 0);
                const auto bufferSize = static_cast<std::size_t>(sizing.reportedLength());
                FaultPlan clean;
                PeekOutcome reference;
                {
                    FaultScope scope(clean);
                    reference = peek(storage, n, withBody, bufferSize);
                }
                ASSERT_EQ(reference.rc, 0);
                const std::size_t total = clean.ops.size();
                ASSERT_GE(total, 3u) << "open, read and close";
                for (bool forGood : {false, true}) {
                    for (std::size_t k = 1; k <= total; ++k) {
                        const FileOp op = clean.ops[k - 1];
                        SCOPED_TRACE("position " + std::to_string(n) + (withBody ? " with" : " without") +
                                     " body, " + (forGood ? "for good" : "once") + " from call " +
                                     std::to_string(k) + " (" + opName(op) + ")");
                        const std::size_t fds = openDescriptorCount();
                        FaultPlan plan;
                        plan.failAt = k;
                        plan.forGood = forGood;
                        PeekOutcome o;
                        {
                            FaultScope scope(plan);
                            o = peek(storage, n, withBody, bufferSize);
                        }
                        gInjectedPeekFaults += plan.injected;
                        EXPECT_EQ(plan.injected, 1u + (forGood ? plan.calls - k : 0));
                        EXPECT_EQ(openDescriptorCount(), fds);
                        if (op == FileOp::Close) {
                            // The outcome of closing is ignored.
                            EXPECT_TRUE(o.sameAs(reference));
                        } else {
                            EXPECT_EQ(o.rc, QERR_IO);
                            EXPECT_TRUE(o.recordUntouched());
                            EXPECT_TRUE(o.bodyUntouched());
                        }
                        if (storage != nullptr) {
                            EXPECT_TRUE(storage->cursors().cursors().empty());
                        }
                        // Nothing of the failure stays behind.
                        EXPECT_TRUE(peek(storage, n, withBody, bufferSize).sameAs(reference));
                    }
                }
            }
        }
    }
};

TEST_F(PeekFaults, EveryFailingCallOfThePeekAnswersIoAndTouchesNothing) {
    KeepingReporter reporter;
    auto storage = openQueue(dir_.str(), reporter);
    ASSERT_EQ(storage->index().count(), 4);
    const std::size_t registry = storage->index().registrySize();
    runAll(storage.get(), &viaStorage, 4);
    EXPECT_EQ(storage->index().registrySize(), registry);
}

TEST_F(PeekFaults, EveryFailingCallUnderTavPeekAnswersIoAndTouchesNothing) {
    ASSERT_EQ(TavOpen(dir_.str().c_str()), 0);
    runAll(nullptr, &viaExport, 4);
    EXPECT_EQ(TavClose(), 0);
}

// The figures for the report of a run.
class FaultFigures : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("[ figures  ] injected file faults: scan %zu, peek %zu\n", gInjectedScanFaults,
                    gInjectedPeekFaults);
    }
};
const auto* const kFigures = ::testing::AddGlobalTestEnvironment(new FaultFigures);

}  // namespace
}  // namespace tavorne::hardening
