// The one opener that the library, the tool and the benchmarks share builds the
// storage that TavOpen builds.
#include "storage/StorageOpener.h"

#include <gtest/gtest.h>

#include <string>

#include "SegmentWriter.h"

namespace tavorne {
namespace {

class CountingReporter final : public DamageReporter {
public:
    void report(const Damage&) override { ++reports; }
    int reports = 0;
};

TEST(StorageOpener, BuildsTheStorageThatTavOpenBuilds) {
    const testing::QueueDir dir;
    testing::SegmentWriter w;
    w.add(testing::seededFrame(1));
    w.add(testing::seededFrame(2));
    w.setU32(testing::SegmentWriter::magicAt(w.frameOffsets()[1]), 0);  // bad magic: reported
    dir.write(4, w);
    dir.makeSubdir("archive");

    CountingReporter reporter;
    const auto storage = openStorage(dir.str().c_str(), reporter);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->name(), "temp");
    EXPECT_EQ(storage->mode(), "0");
    EXPECT_EQ(storage->sizeLimit(), 0x1400000);
    EXPECT_EQ(storage->directory(), dir.str());
    EXPECT_EQ(storage->archive(), nullptr);  // mode "0" has no companion
    EXPECT_EQ(storage->index().count(), 1);
    EXPECT_EQ(storage->lastSegment(), 4);
    EXPECT_EQ(reporter.reports, 1);  // damage goes to the reporter given
}

TEST(StorageOpener, NullDirectoryGivesAnEmptyQueueOverNoDirectory) {
    CountingReporter reporter;
    const auto storage = openStorage(nullptr, reporter);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->directory(), "");
    EXPECT_EQ(storage->mode(), "1");  // lists and loads nothing
    EXPECT_EQ(storage->index().count(), 0);
    EXPECT_EQ(reporter.reports, 0);
}

}  // namespace
}  // namespace tavorne
