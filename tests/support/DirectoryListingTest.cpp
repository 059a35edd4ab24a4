#include "support/DirectoryListing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <string>
#include <vector>

#include "SegmentWriter.h"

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
                             "00000001.q.bak"}) {
        dir.writeFile(name, {1, 2, 3});
    }
    dir.makeSubdir("00000003.q");  // entries are not filtered by kind
    dir.makeSubdir("archive");

    struct Case {
        const char* pattern;
        Names expected;
    };
    const Case cases[] = {
        {"*.q", {".hidden.q", "00000001.q", "00000002.q", "00000003.q", "12345678901.q", "abc.q"}},
        {"0000000?.q", {"00000001.q", "00000002.q", "00000003.q"}},
        {"*.txt", {"notes.txt"}},
        {"archive", {"archive"}},
        {"*.q.*", {"00000001.q.bak"}},
        {"nothing*", {}},
        {"*",
         {".hidden.q", "00000001.q", "00000001.q.bak", "00000002.q", "00000003.q", "12345678901.q", "abc.q",
          "archive", "notes.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(sorted(listFiles(dir.str(), c.pattern)), c.expected);
    }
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
