
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Sanitizers.h"
#include "ScanTestSupport.h"
#include "SegmentWriter.h"
#include "index/MessageIndex.h"
#include "index/SeenFrame.h"
#include "storage/QStorage.h"
#include "storage/SegmentWalker.h"
#include "support/DirectoryListing.h"

namespace tavorne {
namespace {

using testing::FrameSpec;
using testing::QueueDir;
using testing::RecordingReporter;
using testing::SegmentWriter;
using testing::frameHeaderBytes;
using testing::kHeaderLine;
using testing::kSyncLine;
using testing::removedFrame;
using testing::seededFrame;

// Opens a storage the way the library does (standard-output reporter) and keeps what
// it printed.
struct Opened {
    std::unique_ptr<QStorage> storage;
    std::string output;
};

Opened openQueue(const std::string& directory, const std::string& mode = "0") {
    Opened o;
    ::testing::internal::CaptureStdout();
    o.storage = std::make_unique<QStorage>("temp", directory, mode, 0x1400000);
    o.output = ::testing::internal::GetCapturedStdout();
    return o;
}

std::vector<IndexEntry> entriesOf(const QStorage& s) {
    std::vector<IndexEntry> r;
    for (std::int32_t i = 0; i < s.index().count(); ++i) r.push_back(s.index().entryAtPosition(i));
    return r;
}

// The entry the scan must build for a frame written from `f`.
IndexEntry expectedEntry(const FrameSpec& f, std::int32_t segment, std::size_t offset) {
    IndexEntry e;
    e.priority = f.priority;
    e.firstGuid = f.firstGuid;
    e.headerByte17 = f.byte17;
    e.secondGuid = f.secondGuid;
    e.timestamp = f.timestamp;
    e.headerInt38 = f.int38;
    e.segment = segment;
    e.offset = static_cast<std::int32_t>(offset);
    const auto bodySize = static_cast<std::int32_t>(f.body.size());
    SeenFrame::of(f.length.value_or(560 + bodySize), f.bodyLength.value_or(bodySize)).storeIn(e);
    return e;
}

// The index, registry and id counter a run of insert + release over `arrivals` leaves.
void expectSameAsInsertingOneByOne(const QStorage& s, const std::vector<IndexEntry>& arrivals) {
    MessageIndex reference;
    for (const auto& e : arrivals) reference.insert(e).release();
    ASSERT_EQ(s.index().count(), reference.count());
    for (std::int32_t i = 0; i < reference.count(); ++i) {
        ASSERT_EQ(s.index().entryAtPosition(i), reference.entryAtPosition(i)) << "position " << i;
    }
    EXPECT_EQ(s.index().registeredIds(), reference.registeredIds());
    EXPECT_EQ(s.index().nextHandleId(), reference.nextHandleId());
}

SegmentWriter framesWithSeeds(std::initializer_list<std::uint8_t> seeds) {
    SegmentWriter w;
    for (auto seed : seeds) w.add(seededFrame(seed));
    return w;
}

TEST(StartupScan, EmptyAndMissingDirectoriesGiveAnEmptyIndex) {
    QueueDir dir;
    dir.writeFile("notes.txt", {1, 2, 3});
    for (const std::string& path : {dir.str(), dir.str() + "/does-not-exist"}) {
        SCOPED_TRACE(path);
        const auto o = openQueue(path);
        EXPECT_EQ(o.output, "");
        EXPECT_EQ(o.storage->index().count(), 0);
        EXPECT_TRUE(o.storage->segmentCounts().empty());
        EXPECT_EQ(o.storage->lastSegment(), 0);
        EXPECT_EQ(o.storage->index().registeredIds(), (std::vector<std::int32_t>{1, 3}));
        EXPECT_EQ(o.storage->index().nextHandleId(), 4);
    }
}

// Random priorities over several segments, some frames removed: the index holds exactly
// what inserting each live frame in segment and file order leaves, and every field of
// every entry is what was written.
TEST(StartupScan, IndexMatchesInsertingEveryLiveFrameInOrder) {
    QueueDir dir;
    std::mt19937 rng(7);
    std::vector<IndexEntry> arrivals;
    std::map<std::int32_t, std::int32_t> counts;
    for (std::int32_t segment : {1, 2, 10, 33}) {
        SegmentWriter w;
        for (int i = 0; i < 60; ++i) {
            FrameSpec f = seededFrame(static_cast<std::uint8_t>(rng()), static_cast<std::int8_t>(rng() % 256),
                                      rng() % 300);
            f.byte17 = static_cast<std::int8_t>(rng() % 256);
            f.timestamp = static_cast<std::int32_t>(rng());
            f.int38 = static_cast<std::int32_t>(rng());
            f.removed = rng() % 4 == 0 ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
            // Some stored body lengths disagree with the body; the entry keeps them as stored.
            if (rng() % 5 == 0) f.bodyLength = static_cast<std::int32_t>(rng());
            const auto at = w.add(f);
            if (f.removed == 0) {
                arrivals.push_back(expectedEntry(f, segment, at));
                ++counts[segment];
            }
        }
        dir.write(segment, w);
    }
    const auto o = openQueue(dir.str());
    EXPECT_EQ(o.output, "");
    expectSameAsInsertingOneByOne(*o.storage, arrivals);
    EXPECT_EQ(o.storage->segmentCounts(), counts);
    EXPECT_EQ(o.storage->lastSegment(), 33);

    // Priority order, higher first; among equals, arrival order.
    auto expected = arrivals;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.priority > b.priority; });
    EXPECT_EQ(entriesOf(*o.storage), expected);
}

// What the scan records of each frame for the peeks: its length and stored body length
// as they stand, whatever they say; nothing for a frame whose file ends before the
// body length (it is indexed all the same).
TEST(StartupScan, RecordsTheFrameLengthAndTheStoredBodyLength) {
    QueueDir dir;
    SegmentWriter w;
    FrameSpec plain = seededFrame(1, 0, 100);
    FrameSpec longBodyLength = seededFrame(2, 0, 10);
    longBodyLength.bodyLength = 5000;
    FrameSpec negative = seededFrame(3, 0, 10);
    negative.bodyLength = -2;
    FrameSpec cut = seededFrame(4, 0, 100);
    w.add(plain);
    w.add(longBodyLength);
    w.add(negative);
    const std::size_t last = w.add(cut);
    w.truncateTo(SegmentWriter::bodyLengthAt(last) + 3);  // one byte short of the body length
    dir.write(1, w);
    const auto o = openQueue(dir.str());
    ASSERT_EQ(o.storage->index().count(), 4);
    const IndexEntry* e[4];
    for (std::int32_t i = 0; i < 4; ++i) e[i] = &o.storage->index().entryAtPosition(i);
    EXPECT_EQ(SeenFrame::from(*e[0]), SeenFrame::of(660, 100));
    EXPECT_EQ(SeenFrame::from(*e[1]), SeenFrame::of(570, 5000));
    EXPECT_EQ(SeenFrame::from(*e[2]), SeenFrame::of(570, -2));
    EXPECT_FALSE(SeenFrame::from(*e[3]).seen());
    EXPECT_EQ(e[3]->offset, static_cast<std::int32_t>(last));
}

TEST(StartupScan, HighHeaderBytesBecomeNegativeValues) {
    QueueDir dir;
    SegmentWriter w;
    FrameSpec low = seededFrame(1, 0);
    FrameSpec high = seededFrame(2, static_cast<std::int8_t>(-1));  // stored 0xFF
    high.byte17 = static_cast<std::int8_t>(-128);                   // stored 0x80
    FrameSpec top = seededFrame(3, 127);
    w.add(high);
    w.add(low);
    w.add(top);
    dir.write(4, w);
    const auto o = openQueue(dir.str());
    const auto entries = entriesOf(*o.storage);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].priority, 127);
    EXPECT_EQ(entries[1].priority, 0);
    EXPECT_EQ(entries[2].priority, -1);  // 0xFF sorts after 0x00
    EXPECT_EQ(entries[2].headerByte17, -128);
    EXPECT_EQ(entries[2].offset, 0);
    EXPECT_EQ(entries[1].offset, 569);
}

// Whatever order the directory yields names in, files load by ascending number.
TEST(StartupScan, FilesLoadInNumberOrderWhateverTheListingOrder) {
    const std::vector<std::vector<std::int32_t>> creationOrders = {{10, 2, 7, 100}, {2, 100, 10, 7}, {100, 7, 2, 10}};
    for (const auto& order : creationOrders) {
        QueueDir dir;
        for (std::int32_t n : order) dir.write(n, framesWithSeeds({static_cast<std::uint8_t>(n)}));
        const auto o = openQueue(dir.str());
        std::vector<std::int32_t> segments;
        for (const auto& e : entriesOf(*o.storage)) segments.push_back(e.segment);
        EXPECT_EQ(segments, (std::vector<std::int32_t>{2, 7, 10, 100}));
        EXPECT_EQ(o.storage->lastSegment(), 100);
    }
}

TEST(StartupScan, LastSegmentIsTheLargestNumber) {
    QueueDir dir;
    dir.write(7, framesWithSeeds({1}));
    dir.write(3, framesWithSeeds({2}));
    EXPECT_EQ(openQueue(dir.str()).storage->lastSegment(), 7);
    EXPECT_EQ(openQueue(dir.str(), "1").storage->lastSegment(), 0);
}

TEST(StartupScan, RemovedFramesAreSkippedAndNotCounted) {
    QueueDir dir;
    SegmentWriter w;
    w.add(seededFrame(1));
    w.add(removedFrame(2, 123));
    const auto third = w.add(seededFrame(3));
    dir.write(6, w);
    dir.write(8, [] {
        SegmentWriter all;
        all.add(removedFrame(4));
        return all;
    }());
    dir.write(9, SegmentWriter{});  // empty file
    const auto o = openQueue(dir.str());
    const auto entries = entriesOf(*o.storage);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].offset, static_cast<std::int32_t>(third));
    EXPECT_EQ(entries[1].firstGuid, testing::makeGuid(3));
    // Segments with no indexed message have no count.
    EXPECT_EQ(o.storage->segmentCounts(), (std::map<std::int32_t, std::int32_t>{{6, 2}}));
    EXPECT_EQ(o.storage->lastSegment(), 9);
}

struct ScanDamageCase {
    const char* name;
    std::function<SegmentWriter()> build;  // segment 1; segment 2 (two good frames) follows
    std::int32_t entriesOfSegment1;
    const char* output;
};

TEST(StartupScan, DamagedFilesPrintAtMostOneLineAndLaterFilesStillLoad) {
    const auto three = [] { return framesWithSeeds({1, 2, 3}); };
    const ScanDamageCase cases[] = {
        {"Clean", three, 3, ""},
        {"SecondFrameBadMagic",
         [&] {
             auto w = three();
             w.setU32(SegmentWriter::magicAt(w.frameOffsets()[1]), 0);
             return w;
         },
         1, kSyncLine},
        {"EndsTwentyBytesIntoMessageHeader",
         [&] {
             auto w = three();
             w.truncateTo(w.frameOffsets()[2] + 9 + 20);
             return w;
         },
         2, kHeaderLine},
        {"EndsInsideFrameHeader",
         [&] {
             auto w = three();
             w.truncateTo(w.frameOffsets()[2] + 4);
             return w;
         },
         2, ""},
        {"LastLiveFrameReachesPastTheEnd",
         [&] {
             auto w = three();
             w.setU32(SegmentWriter::lengthAt(w.frameOffsets()[2]), 0x7FFFFFFF);
             return w;
         },
         3, ""},
        {"BackwardLengthEndsAfterIndexing",
         [&] {
             auto w = three();
             w.setU32(SegmentWriter::lengthAt(w.frameOffsets()[1]), static_cast<std::uint32_t>(-9));
             return w;
         },
         2, ""},
        {"RemovedBackwardLength",
         [&] {
             auto w = three();
             w.setByte(SegmentWriter::removedAt(w.frameOffsets()[1]), 1);
             w.setU32(SegmentWriter::lengthAt(w.frameOffsets()[1]), static_cast<std::uint32_t>(-600));
             return w;
         },
         1, ""},
        {"GarbageAfterTheLastFrame",
         [&] {
             auto w = three();
             w.addRaw(std::vector<std::uint8_t>(40, 0xEE));
             return w;
         },
         3, kSyncLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueDir dir;
        dir.write(1, c.build());
        dir.write(2, framesWithSeeds({50, 51}));
        const auto o = openQueue(dir.str());
        EXPECT_EQ(o.output, c.output);
        std::map<std::int32_t, std::int32_t> counts{{2, 2}};
        if (c.entriesOfSegment1 > 0) counts[1] = c.entriesOfSegment1;
        EXPECT_EQ(o.storage->segmentCounts(), counts);
        EXPECT_EQ(o.storage->index().count(), c.entriesOfSegment1 + 2);
    }
}

TEST(StartupScan, EachDamagedFilePrintsItsOwnLine) {
    QueueDir dir;
    auto bad = framesWithSeeds({1, 2});
    bad.setByte(SegmentWriter::magicAt(bad.frameOffsets()[1]), 0);
    dir.write(1, bad);
    auto cut = framesWithSeeds({3});
    cut.truncateTo(30);
    dir.write(2, cut);
    dir.write(3, bad);
    const auto o = openQueue(dir.str());
    EXPECT_EQ(o.output, std::string(kSyncLine) + kHeaderLine + kSyncLine);
    EXPECT_EQ(o.storage->index().count(), 2);
}

// Names that do not start with a number that fits are skipped and disturb nothing;
// every other name leads to the zero-filled file of its number.
TEST(StartupScan, OddNamesAreSkippedOrLeadToTheZeroFilledFile) {
    QueueDir dir;
    dir.write(0, framesWithSeeds({10}));
    dir.write(5, framesWithSeeds({50, 51}));
    dir.write(9, framesWithSeeds({90}));
    const auto junk = framesWithSeeds({200}).bytes();  // never opened under these names
    for (const char* name : {"5.q", "5.x.q", "7.q", "abc.q", "+5.q", " 5.q", "-1.q", "-0000001.q", "2147483648.q",
                             "4294967296.q", "99999999999999999999.q", ".q"}) {
        dir.writeFile(name, junk);
    }
    const auto o = openQueue(dir.str());
    EXPECT_EQ(o.output, "");
    // 00000005.q is walked three times: as 00000005.q, 5.q and 5.x.q.
    EXPECT_EQ(o.storage->segmentCounts(), (std::map<std::int32_t, std::int32_t>{{0, 1}, {5, 6}, {9, 1}}));
    std::vector<std::int32_t> segments;
    for (const auto& e : entriesOf(*o.storage)) {
        segments.push_back(e.segment);
        EXPECT_NE(e.firstGuid, testing::makeGuid(200));
    }
    EXPECT_EQ(segments, (std::vector<std::int32_t>{0, 5, 5, 5, 5, 5, 5, 9}));
    EXPECT_EQ(o.storage->lastSegment(), 9);
}

// Upper-case ".Q": Linux lists names with regard to case, so neither file is seen;
// Windows lists them without, so "5.Q" walks 00000005.q once more and "00000006.Q" is
// segment 6, opened as 00000006.q, which names the same file there.
TEST(StartupScan, UpperCaseExtensionFollowsThePlatformsListing) {
    QueueDir dir;
    dir.write(5, framesWithSeeds({50, 51}));
    dir.writeFile("5.Q", framesWithSeeds({200}).bytes());
    dir.writeFile("00000006.Q", framesWithSeeds({60}).bytes());
    const auto o = openQueue(dir.str());
    EXPECT_EQ(o.output, "");
    if (kListingIgnoresCase) {
        EXPECT_EQ(o.storage->segmentCounts(), (std::map<std::int32_t, std::int32_t>{{5, 4}, {6, 1}}));
        EXPECT_EQ(o.storage->lastSegment(), 6);
    } else {
        EXPECT_EQ(o.storage->segmentCounts(), (std::map<std::int32_t, std::int32_t>{{5, 2}}));
        EXPECT_EQ(o.storage->lastSegment(), 5);
    }
    for (const auto& e : entriesOf(*o.storage)) EXPECT_NE(e.firstGuid, testing::makeGuid(200));
}

TEST(StartupScan, NameWithoutItsZeroFilledFileLoadsNothing) {
    QueueDir dir;
    dir.write(3, framesWithSeeds({1}));
    dir.writeFile("7.q", framesWithSeeds({2}).bytes());
    const auto o = openQueue(dir.str());
    EXPECT_EQ(o.output, "");
    EXPECT_EQ(o.storage->index().count(), 1);
    EXPECT_EQ(o.storage->lastSegment(), 7);  // the last name taken, loaded or not
}

TEST(StartupScan, SubdirectoryNamedLikeASegmentIsSkipped) {
    QueueDir dir;
    dir.write(3, framesWithSeeds({1}));
    dir.makeSubdir("00000004.q");
    dir.write(5, framesWithSeeds({2}));
    const auto o = openQueue(dir.str());
    EXPECT_EQ(o.output, "");
    EXPECT_EQ(o.storage->segmentCounts(), (std::map<std::int32_t, std::int32_t>{{3, 1}, {5, 1}}));
}

TEST(StartupScan, ReporterHearsDamagesAndProgressPerFile) {
    QueueDir dir;
    auto bad = framesWithSeeds({1, 2, 3});
    bad.setU32(SegmentWriter::magicAt(bad.frameOffsets()[2]), 7);
    const auto badPath = dir.write(1, bad).string();
    dir.makeSubdir("00000002.q");
    auto cut = framesWithSeeds({4});
    cut.truncateTo(5);
    const auto cutPath = dir.write(3, cut).string();
    RecordingReporter rec;
    ::testing::internal::CaptureStdout();
    QStorage s("temp", dir.str(), "0", 0x1400000, rec);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // a reporter of its own: nothing printed
    ASSERT_EQ(rec.damages.size(), 2u);
    EXPECT_EQ(rec.damages[0].path, badPath);
    EXPECT_EQ(rec.damages[0].segment, 1);
    EXPECT_EQ(rec.damages[0].offset, static_cast<std::int64_t>(bad.frameOffsets()[2]));
    EXPECT_EQ(rec.damages[0].kind, DamageKind::BadMagic);
    EXPECT_EQ(rec.damages[1].path, cutPath);
    EXPECT_EQ(rec.damages[1].offset, 0);
    EXPECT_EQ(rec.damages[1].kind, DamageKind::TruncatedFrameHeader);
    using P = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(rec.progressCalls, (std::vector<P>{{1, 2}, {2, 2}, {3, 2}}));
}

TEST(StartupScan, ModesOneAndEightLoadNothingEvenWhenFilesAreDamaged) {
    QueueDir dir;
    auto bad = framesWithSeeds({1, 2});
    bad.setU32(SegmentWriter::magicAt(bad.frameOffsets()[1]), 0);
    dir.write(1, bad);
    dir.write(2, framesWithSeeds({3}));
    for (const char* mode : {"1", "8"}) {
        SCOPED_TRACE(mode);
        const auto o = openQueue(dir.str(), mode);
        EXPECT_EQ(o.output, "");
        EXPECT_EQ(o.storage->index().count(), 0);
        EXPECT_TRUE(o.storage->segmentCounts().empty());
        EXPECT_EQ(o.storage->lastSegment(), 0);
        EXPECT_EQ(o.storage->index().nextHandleId(), 4);
    }
}

// A sparse file over 2 GiB: the frame at the largest 32-bit offset is indexed there;
// nothing is indexed with an offset that does not fit.
TEST(StartupScan, NoEntryWithAnOffsetBeyond32Bits) {
    QueueDir dir;
    const std::string path = dir.str() + "/00000001.q";
    // removed frame at 0 -> live frame at 2^31 - 1 (569 bytes) -> live frame at 2^31 + 568.
    const auto jump = frameHeaderBytes(1, 2147483647 - 9);
    SegmentWriter two;
    two.add(seededFrame(1, 4));
    two.add(seededFrame(2, 9));
    const bool ok = testing::writeBytesAt(path, 0, jump.data(), jump.size()) &&
                    testing::writeBytesAt(path, 2147483647, two.bytes().data(), two.size());
    if (!ok) GTEST_SKIP() << "the temporary file system cannot hold a sparse file over 2 GiB";
    dir.write(2, framesWithSeeds({3}));
    const auto o = openQueue(dir.str());
    EXPECT_EQ(o.output, "");
    const auto entries = entriesOf(*o.storage);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].segment, 1);
    EXPECT_EQ(entries[0].offset, 2147483647);
    EXPECT_EQ(entries[0].priority, 4);
    EXPECT_EQ(entries[1].segment, 2);
}

// Enough frames that the index prepares its pages ahead on a helper thread while the scan
// fills them: the index is exactly what the same frames give a load without one (the
// entries in priority order, arrival order among equals; the registry and counter of
// one insert and release per entry).
TEST(StartupScan, LargeScansIndexTheSameWithPagesPreparedAhead) {
    QueueDir dir;
    std::mt19937 rng(11);
    std::vector<IndexEntry> arrivals;
    // The room reserved is what the first file's size allows, for every file: the
    // first file is large, the others small.
    for (std::int32_t segment = 3; segment < 3 + 20; ++segment) {
        SegmentWriter w;
        for (int i = 0; i < (segment == 3 ? 15000 : 200); ++i) {
            FrameSpec f = seededFrame(static_cast<std::uint8_t>(rng()), static_cast<std::int8_t>(rng() % 256),
                                      rng() % 40);
            f.timestamp = static_cast<std::int32_t>(rng());
            f.removed = rng() % 8 == 0 ? 1 : 0;
            const auto at = w.add(f);
            if (f.removed == 0) arrivals.push_back(expectedEntry(f, segment, at));
        }
        dir.write(segment, w);
    }
    const auto o = openQueue(dir.str());
    EXPECT_EQ(o.output, "");
    auto expected = arrivals;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.priority > b.priority; });
    // Inserted in priority order, each entry goes to the end: the same index, built fast.
    MessageIndex reference;
    for (const auto& e : expected) reference.insert(e).release();
    ASSERT_EQ(o.storage->index().count(), reference.count());
    EXPECT_EQ(entriesOf(*o.storage), expected);
    EXPECT_EQ(o.storage->index().registeredIds(), reference.registeredIds());
    EXPECT_EQ(o.storage->index().nextHandleId(), reference.nextHandleId());
    EXPECT_LE(o.storage->index().storageBytes(), arrivals.size() * 68 + 2 * 4096);
}

#if defined(__linux__)
// The process's peak resident bytes ("VmHWM:" of /proc/self/status), -1 when unknown.
long long peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

// Files whose size would hold far more frames than they do (64 KiB bodies): the memory
// the open takes at its peak stays near what its few entries need, though the index
// reserves room for the many that the size alone allows and prepares pages ahead.
TEST(StartupScan, LargeBodiesTakeNoMoreMemoryThanTheirEntries) {
#ifdef TAVORNE_SANITIZED
    GTEST_SKIP() << "a sanitizer's own memory grows with the scan's";
#endif
    QueueDir dir;
    std::size_t messages = 0;
    // The room reserved is what the first file's size allows, for every file.
    for (std::int32_t segment = 1; segment <= 24; ++segment) {
        SegmentWriter w;
        const int frames = segment == 1 ? 600 : 3;
        for (int i = 0; i < frames; ++i) w.add(seededFrame(static_cast<std::uint8_t>(i), 0, 65536));
        messages += static_cast<std::size_t>(frames);
        dir.write(segment, w);
    }
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // the peak starts again from the resident bytes now
        if (!reset.flush()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    }
    const long long before = peakResidentBytes();
    if (before < 0) GTEST_SKIP() << "no peak resident size to read";
    const auto o = openQueue(dir.str());
    const long long grown = peakResidentBytes() - before;
    ASSERT_EQ(o.storage->index().count(), static_cast<std::int32_t>(messages));
    // The reservation alone is 24 files * 37.5 MiB / 569 bytes per frame * 68 bytes = 108 MiB;
    // the entries need 45 KiB, the scan's buffers a little more (0.3 MiB in all here;
    // pages prepared a whole window ahead, whatever the entries, took 2.5 MiB or more).
    EXPECT_LT(grown, 3LL << 19) << "peak grew by " << grown << " bytes";
}
#endif

}  // namespace
}  // namespace tavorne
