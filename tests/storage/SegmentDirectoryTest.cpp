#include "storage/SegmentDirectory.h"

#include <gtest/gtest.h>

#include "SegmentWriter.h"
#include "support/DirectoryListing.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavorne {
namespace {

struct NumberCase {
    const char* name;
    std::optional<std::int32_t> number;   // segmentNumber
    std::optional<std::int32_t> scanned;  // scannedSegmentNumber
};

TEST(SegmentDirectory, NumberOfListedNames) {
    const NumberCase cases[] = {
        {"00000012.q", 12, 12},
        {"12.q", 12, 12},
        {"00000000.q", 0, 0},
        {"000000000000000000012.q", 12, 12},  // leading zeros, not octal
        {"0010.q", 10, 10},
        {"123456789.q", 123456789, 123456789},
        {"2147483647.q", 2147483647, 2147483647},
        {"2147483648.q", std::nullopt, std::nullopt},  // does not fit in 32 signed bits
        {"4294967296.q", std::nullopt, std::nullopt},
        {"99999999999999999999.q", std::nullopt, std::nullopt},
        {"abc.q", std::nullopt, std::nullopt},
        {".q", std::nullopt, std::nullopt},
        {"5.x.q", 5, 5},    // text before the last "." is "5.x"; reading stops at "."
        {"5abc.q", 5, 5},   // reading stops at the first non-digit
        {"+5.q", 5, std::nullopt},   // extraction takes a sign; the scan wants a digit first
        {"-5.q", -5, std::nullopt},
        {" 5.q", 5, std::nullopt},   // extraction skips white space; the scan does not
        {"-2147483648.q", std::numeric_limits<std::int32_t>::min(), std::nullopt},
        {"-2147483649.q", std::nullopt, std::nullopt},
        {"+.q", std::nullopt, std::nullopt},
        {"12", 12, 12},  // no "." at all: the whole name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segmentNumber(c.name), c.number);
        EXPECT_EQ(scannedSegmentNumber(c.name), c.scanned);
    }
}

TEST(SegmentDirectory, LessComparesLeadingDigitsAsNumbers) {
    EXPECT_TRUE(lessBySegmentNumber("00000002.q", "00000010.q"));
    EXPECT_FALSE(lessBySegmentNumber("00000010.q", "00000002.q"));
    EXPECT_TRUE(lessBySegmentNumber("2.q", "00000010.q"));    // not by text
    EXPECT_TRUE(lessBySegmentNumber("9.q", "10.q"));
    EXPECT_FALSE(lessBySegmentNumber("5.q", "00000005.q"));   // equal numbers
    EXPECT_FALSE(lessBySegmentNumber("00000005.q", "5.q"));
    EXPECT_TRUE(lessBySegmentNumber("abc.q", "1.q"));          // no digits count as 0
    EXPECT_TRUE(lessBySegmentNumber("4294967294.q", "99999999999.q"));  // saturates
    EXPECT_FALSE(lessBySegmentNumber("4294967295.q", "99999999999.q"));
}

// Every name the scan takes sorts by exactly the number it is loaded as.
TEST(SegmentDirectory, ScannedNumberAgreesWithSortKey) {
    std::vector<std::string> names = {"10.q",      "00000002.q", "5.x.q",      "7abc.q", "2147483647.q",
                                      "0.q",       "00000005.q", "300.q",      "3.q",    "000000000100.q",
                                      "99.99.q"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return lessBySegmentNumber(a, b); });
    std::vector<std::int32_t> numbers;
    for (const auto& n : names) {
        ASSERT_TRUE(scannedSegmentNumber(n).has_value()) << n;
        numbers.push_back(*scannedSegmentNumber(n));
    }
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(numbers.front(), 0);
    EXPECT_EQ(numbers.back(), 2147483647);
}

// The listing that the scan and the tool share: "*.q" entries only, names without a
// leading segment number dropped, ascending by number (not by text), each with the
// path of the zero-filled name of its number.
TEST(SegmentDirectory, ListsTheNamesTheScanTakesInNumberOrder) {
    const testing::QueueDir dir;
    testing::SegmentWriter one;
    one.add(testing::seededFrame(1));
    dir.write(10, one);
    dir.write(2, one);
    dir.writeFile("7.q", one.bytes());        // listed as 7, opened as 00000007.q
    dir.writeFile("abc.q", one.bytes());      // no number: skipped
    dir.writeFile("00000003.txt", one.bytes());  // not "*.q"
    dir.makeSubdir("00000004.q");             // a matching subdirectory is listed like a file

    const SegmentDirectory segments(dir.str());
    std::vector<std::pair<std::string, std::int32_t>> listed;
    for (const ListedSegment& s : segments.list()) {
        listed.emplace_back(s.name, s.number);
        EXPECT_EQ(s.path, segments.segmentPath(s.number)) << s.name;
    }
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"00000002.q", 2}, {"00000004.q", 4}, {"7.q", 7}, {"00000010.q", 10}};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(segments.segmentPath(7), dir.str() + kPathSeparator + "00000007.q");
}

TEST(SegmentDirectory, MissingDirectoryListsNothing) {
    const testing::QueueDir dir;
    EXPECT_TRUE(SegmentDirectory(dir.str() + "/absent").list().empty());
    EXPECT_TRUE(SegmentDirectory(dir.str()).list().empty());
}

}  // namespace
}  // namespace tavorne
