/*
 * Builds storages over directories of generated segment files and checks what each mode string
 * makes of them: whether the frames are loaded and whether an archive companion is created.
 * Standard output is captured around construction in several tests, because damage lines would
 * appear there and silence is part of the expected result. Segment naming, destruction with
 * cursors still registered and the reporter's exact lines are covered as well.
 */
#include "storage/QStorage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScanTestSupport.h"
#include "SegmentWriter.h"
#include "support/DirectoryListing.h"

namespace tavorne {
namespace {

using testing::QueueDir;
using testing::SegmentWriter;
using testing::seededFrame;

SegmentWriter twoFrames() {
    SegmentWriter w;
    w.add(seededFrame(1));
    w.add(seededFrame(2));
    return w;
}

struct ModeCase {
    const char* mode;
    bool loads;
    bool companion;
};

// Modes are matched as whole strings. Just "1" and "8" keep the storage from loading, and just "2"
// adds the companion; near misses such as "2 ", "20" or "81" load like "0" and get no companion.
TEST(QStorage, ModeTable) {
    QueueDir dir;
    dir.write(1, twoFrames());
    dir.makeSubdir("archive");
    // Number 2 is left out on purpose: lastSegment() must give the highest number, 3, and not the
    // count of files, 2.
    dir.write(3, twoFrames());
    const ModeCase cases[] = {
        {"0", true, false},  {"1", false, false}, {"2", true, true},   {"8", false, false},
        {"02", true, false}, {"2 ", true, false}, {" 2", true, false}, {"20", true, false},
        {"81", true, false}, {"18", true, false}, {"01", true, false}, {"1 ", true, false},
        {"", true, false},   {"x", true, false},  {"temp", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
        ::testing::internal::CaptureStdout();
        const QStorage s("temp", dir.str(), c.mode, 0x1400000);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(s.mode(), c.mode);
        // Two files of two frames each give 4 entries; the empty archive subdirectory adds
        // nothing.
        EXPECT_EQ(s.index().count(), c.loads ? 4 : 0);
        EXPECT_EQ(s.lastSegment(), c.loads ? 3 : 0);
        EXPECT_EQ(s.archive() != nullptr, c.companion);
    }
}

TEST(QStorage, KeepsItsConfiguration) {
    QueueDir dir;
    const QStorage s("queue-name", dir.str(), "0", 12345);
    EXPECT_EQ(s.name(), "queue-name");
    EXPECT_EQ(s.directory(), dir.str());
    EXPECT_EQ(s.mode(), "0");
    EXPECT_EQ(s.sizeLimit(), 12345);
    EXPECT_EQ(s.archive(), nullptr);
}

// The companion: name + ".archive", directory + separator + "archive", mode "8", 0x200000; it loads
// nothing, even from a full archive directory, and has no companion of its own.
TEST(QStorage, ArchiveCompanionInModeTwo) {
    QueueDir dir;
    dir.write(1, twoFrames());
    const auto archiveDir = dir.makeSubdir("archive");
    auto bad = twoFrames();
    // Clearing the second frame's magic plants damage in the archive. If the companion scanned its
    // directory, the damage line would show up in the captured output.
    bad.setU32(SegmentWriter::magicAt(bad.frameOffsets()[1]), 0);
    bad.writeTo(archiveDir / "00000001.q");
    ::testing::internal::CaptureStdout();
    const QStorage s("temp", dir.str(), "2", 0x1400000);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The two entries come from the main directory alone; the frames in the archive directory must
    // not be counted.
    EXPECT_EQ(s.index().count(), 2);
    const QStorage* archive = s.archive();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->name(), "temp.archive");
    EXPECT_EQ(archive->directory(), dir.str() + kPathSeparator + "archive");
    EXPECT_EQ(archive->mode(), "8");
    EXPECT_EQ(archive->sizeLimit(), 0x200000);
    EXPECT_EQ(archive->index().count(), 0);
    EXPECT_TRUE(archive->segmentCounts().empty());
    EXPECT_EQ(archive->lastSegment(), 0);
    EXPECT_EQ(archive->archive(), nullptr);
}

TEST(QStorage, ArchiveCompanionWithoutArchiveDirectory) {
    QueueDir dir;
    ::testing::internal::CaptureStdout();
    // The directory ends in a slash and has no archive subdirectory, so this covers both an
    // unnormalised path and a companion whose directory does not exist.
    const QStorage s("q", dir.str() + "/", "2", 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(s.archive(), nullptr);
    EXPECT_EQ(s.archive()->directory(), dir.str() + "/" + kPathSeparator + "archive");  // used as given
    EXPECT_EQ(s.archive()->name(), "q.archive");
    EXPECT_EQ(s.archive()->index().count(), 0);
}

TEST(QStorage, SegmentPathZeroFillsToEightDigits) {
    // Mode "1" loads nothing, so the made-up directory need not exist for the path to be built.
    const QStorage s("temp", "/queue/dir", "1", 0);
    // The storage adds the platform's separator ("/"; "\\" on Windows) and the name.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "00000000.q"},
        {12, "00000012.q"},
        {99999999, "99999999.q"},
        {100000000, "100000000.q"},
        {123456789, "123456789.q"},
        {2147483647, "2147483647.q"},
        {-5, "-0000005.q"},
        {-12345678, "-12345678.q"},
        {-2147483647 - 1, "-2147483648.q"},
    };
    // Eight is a minimum width that includes the sign: -5 becomes "-0000005", eight characters,
    // while 100000000 keeps all nine digits instead of being cut.
    for (const auto& [number, name] : cases) {
        EXPECT_EQ(s.segmentPath(number), "/queue/dir" + std::string(1, kPathSeparator) + name) << number;
    }

    // The separator is added even when the directory already ends in one, so with "/" as separator
    // "dir/" gives "dir//00000003.q". An empty directory gives a path that starts with the
    // separator.
    const QStorage trailing("temp", "dir/", "1", 0);
    EXPECT_EQ(trailing.segmentPath(3), "dir/" + std::string(1, kPathSeparator) + "00000003.q");
    const QStorage empty("temp", "", "1", 0);
    EXPECT_EQ(empty.segmentPath(3), std::string(1, kPathSeparator) + "00000003.q");
}

// Destroying a storage that still has cursors (and a companion) releases every cursor's
// handle into the live index; the sanitizer build proves no freed memory is touched.
TEST(QStorage, DestructionWithCursorsLeftAndACompanion) {
    QueueDir dir;
    dir.write(1, twoFrames());
    dir.makeSubdir("archive");
    // Mode "2" repeats the check with a companion, which is destroyed along with its owner.
    for (const char* mode : {"0", "2"}) {
        auto s = std::make_unique<QStorage>("temp", dir.str(), mode, 0x1400000);
        std::int32_t a = 0, b = 0;
        ASSERT_EQ(s->createCursor(a), TAV_OK);
        ASSERT_EQ(s->createCursor(b), TAV_OK);
        // Advancing one cursor means the two are not both destroyed in their just-created state.
        ASSERT_EQ(s->advanceCursor(b, 1), TAV_OK);
        EXPECT_EQ(s->cursors().cursors().size(), 2u);
        EXPECT_EQ(s->index().registrySize(), 4u);  // head, end and the two cursors
        // The storage goes away here with both cursors still registered; nothing has released them
        // beforehand.
        s.reset();
    }
}

TEST(StandardOutputReporter, PrintsExactlyTheTwoLines) {
    const std::string path = "/q/00000001.q";
    // Two kinds print a line and the others must print nothing. The path, segment and offset
    // passed in do not appear in the output.
    const std::pair<DamageKind, const char*> cases[] = {
        {DamageKind::BadMagic, "error:try to sync  until another message is found...\n"},
        {DamageKind::ShortMessageHeader, "error:failed to read message header!\n"},
        {DamageKind::TruncatedFrameHeader, ""},
        {DamageKind::FrameBeyondEnd, ""},
        {DamageKind::BackwardLength, ""},
        {DamageKind::OffsetTooLarge, ""},
        {DamageKind::ReadError, ""},
    };
    StandardOutputReporter reporter;
    for (const auto& [kind, line] : cases) {
        ::testing::internal::CaptureStdout();
        reporter.report(Damage{path, 1, 600, kind});
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line) << damageKindName(kind);
    }
}

}  // namespace
}  // namespace tavorne
