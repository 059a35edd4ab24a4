#include "support/DirectoryListing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include "SegmentWriter.h"
#include "TestPlatform.h"

namespace tavorne {
namespace {

using testing::QueueDir;
using Names = std::vector<std::string>;

Names sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DirectoryListingTest, PatternCases) {
    QueueDir dir;
    for (const char* name : {"00000001.q", "00000002.q", "12345678901.q", "abc.q", "notes.txt", ".hidden.q",
                             "00000001.q.bak", ".q", "x.qq"}) {
        dir.writeFile(name, {1, 2, 3});
    }
    dir.makeSubdir("00000003.q");  // entries are not filtered by kind
    dir.makeSubdir("archive");

    struct Case {
        const char* pattern;
        Names expected;
    };
    const Case cases[] = {
        {"*.q", {".hidden.q", ".q", "00000001.q", "00000002.q", "00000003.q", "12345678901.q", "abc.q"}},
        {"*.qq", {"x.qq"}},
        {"*q", {".hidden.q", ".q", "00000001.q", "00000002.q", "00000003.q", "12345678901.q", "abc.q", "x.qq"}},
        {"0000000?.q", {"00000001.q", "00000002.q", "00000003.q"}},
        {"*.txt", {"notes.txt"}},
        {"archive", {"archive"}},
        {"*.q.*", {"00000001.q.bak"}},
        {"nothing*", {}},
        {"*",
         {".hidden.q", ".q", "00000001.q", "00000001.q.bak", "00000002.q", "00000003.q", "12345678901.q", "abc.q",
          "archive", "notes.txt", "x.qq"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(sorted(listFiles(dir.str(), c.pattern)), c.expected);
        // The listing with kinds holds the same names in the same order.
        Names withKinds;
        for (const ListedFile& f : listFilesWithKinds(dir.str(), c.pattern)) withKinds.push_back(f.name);
        EXPECT_EQ(withKinds, listFiles(dir.str(), c.pattern));
    }
}

// A regular file is listed as one; a directory, a FIFO and a symbolic link (even one
// to a regular file) are not: opening them takes the full check.
TEST(DirectoryListingTest, KindsAsTheListingTellsThem) {
    QueueDir dir;
    dir.writeFile("00000001.q", {1, 2, 3});
    dir.writeFile("00000002.q", {});
    dir.makeSubdir("00000003.q");
    const bool fifo = testing::makeFifo(dir.path() / "00000004.q");
    std::error_code linkError;
    std::filesystem::create_symlink(dir.path() / "00000001.q", dir.path() / "00000005.q", linkError);
    std::vector<std::pair<std::string, bool>> expected = {{"00000001.q", true}, {"00000002.q", true}, {"00000003.q", false}};
    if (fifo) expected.emplace_back("00000004.q", false);
    if (!linkError) expected.emplace_back("00000005.q", false);
    std::vector<std::pair<std::string, bool>> listed;
    for (const ListedFile& f : listFilesWithKinds(dir.str(), "*.q")) listed.emplace_back(f.name, f.regular);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

// The same odd names on both platforms: Linux matches with regard to case, Windows
// (its file search) without, so "5.Q" and "6.q" both match "*.q" there.
TEST(DirectoryListingTest, LetterCaseFollowsThePlatform) {
    QueueDir dir;
    for (const char* name : {"5.Q", "00000006.q", "abc.Q.bak"}) dir.writeFile(name, {1});
    const Names expected = kListingIgnoresCase ? Names{"00000006.q", "5.Q"} : Names{"00000006.q"};
    EXPECT_EQ(sorted(listFiles(dir.str(), "*.q")), expected);
    EXPECT_EQ(sorted(listFiles(dir.str(), "*.Q")), kListingIgnoresCase ? expected : Names{"5.Q"});
}

TEST(DirectoryListingTest, DotEntriesAreNeverListed) {
    QueueDir dir;
    dir.writeFile("x", {0});
    EXPECT_EQ(sorted(listFiles(dir.str(), "*")), Names{"x"});
    EXPECT_EQ(sorted(listFiles(dir.str(), ".*")), Names{});
}

TEST(DirectoryListingTest, UnreadableDirectoriesGiveAnEmptyListing) {
    QueueDir dir;
    const auto file = dir.writeFile("plain", {1}).string();
    struct Case {
        const char* name;
        std::string directory;
    };
    const Case cases[] = {
        {"missing", dir.str() + "/missing"},
        {"a regular file", file},
        {"embedded NUL", dir.str() + std::string("\0x", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(listFiles(c.directory, "*").empty());
    }
}

TEST(DirectoryListingTest, TrailingSeparatorNamesTheSameDirectory) {
    QueueDir dir;
    dir.writeFile("00000001.q", {1});
    EXPECT_EQ(listFiles(dir.str() + "/", "*.q"), Names{"00000001.q"});
}

TEST(DirectoryListingTest, EmptyDirectoryNameListsTheRoot) {
    // The root of the current drive on Windows ("\\*" is searched), "/" on Linux.
    Names root;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path().root_path())) {
        root.push_back(entry.path().filename().string());
    }
    root = sorted(root);
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(sorted(listFiles("", "*")), root);
}

}  // namespace
}  // namespace tavorne

namespace tavorne {
namespace {

// Whether a directory can be opened for listing: empty text when it can, the platform's
// reason otherwise; a listing of the same paths is then empty.
TEST(DirectoryListingTest, ListingErrorSaysWhyADirectoryCannotBeListed) {
    testing::QueueDir dir;
    const std::string file = dir.writeFile("00000001.q", {1}).string();
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"directory", dir.str(), ""},
        {"empty directory", dir.makeSubdir("empty").string(), ""},
        {"missing", dir.str() + "/missing", std::generic_category().message(ENOENT)},
        {"a file", file, std::generic_category().message(ENOTDIR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(directoryListingError(c.path), c.expected);
        if (!c.expected.empty()) {
            EXPECT_TRUE(listFiles(c.path, "*").empty());
        }
    }
}

}  // namespace
}  // namespace tavorne
