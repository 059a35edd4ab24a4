// New durable files: exclusive creation, whole writes, sync and close, a rename that
// never replaces, and directory sync.
#include "support/NewFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "SegmentWriter.h"

namespace tavorne {
namespace {

using testing::QueueDir;

// Binary mode keeps line ends untranslated; a file that cannot be opened gives an empty string.
std::string contentOf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NewFile, WritesSyncsAndClosesTheWholeContent) {
    QueueDir dir;
    const std::string path = (dir.path() / "a.part").string();
    NewFile file = NewFile::create(path);
    ASSERT_TRUE(file.isOpen());
    // A large block in one call: true has to mean that all of it was written, which the comparison
    // at the end confirms.
    const std::string first(100000, 'x');
    EXPECT_TRUE(file.write(first.data(), first.size()));
    EXPECT_TRUE(file.write("tail", 4));
    // A null pointer is accepted with length 0 and counts as success while the file is open.
    EXPECT_TRUE(file.write(nullptr, 0));
    EXPECT_TRUE(file.syncAndClose());
    EXPECT_FALSE(file.isOpen());
    // Closing ends the handle's use: a later write and a second close both report failure.
    EXPECT_FALSE(file.write("x", 1));
    EXPECT_FALSE(file.syncAndClose());
    EXPECT_EQ(contentOf(path), first + "tail");
}

TEST(NewFile, CreateRefusesAnythingThatExists) {
    QueueDir dir;
    const auto existing = dir.writeFile("old", {1, 2, 3});
    EXPECT_FALSE(NewFile::create(existing.string()).isOpen());
    // The old content shows that the refused create did not truncate the file.
    EXPECT_EQ(contentOf(existing), std::string("\x01\x02\x03"));
    // A directory of that name, a missing parent and a name with an embedded NUL are refused as
    // well. The length 3 matters: without it the name would be plain "a".
    EXPECT_FALSE(NewFile::create(dir.makeSubdir("sub").string()).isOpen());
    EXPECT_FALSE(NewFile::create((dir.path() / "missing" / "x").string()).isOpen());
    EXPECT_FALSE(NewFile::create(std::string("a\0b", 3)).isOpen());
}

TEST(NewFile, MovedHandleKeepsTheFile) {
    QueueDir dir;
    const std::string path = (dir.path() / "m").string();
    NewFile a = NewFile::create(path);
    // The open file passes to b, which alone can write and close it from here on.
    NewFile b = std::move(a);
    EXPECT_FALSE(a.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    ASSERT_TRUE(b.isOpen());
    EXPECT_TRUE(b.write("ab", 2));
    EXPECT_TRUE(b.syncAndClose());
    EXPECT_EQ(contentOf(path), "ab");
}

TEST(NewFile, RenameNeverReplaces) {
    QueueDir dir;
    const auto from = dir.writeFile("from", {'n', 'e', 'w'});
    const auto to = dir.writeFile("to", {'o', 'l', 'd'});
    // The target exists, so both files must keep their names and bytes; a plain POSIX rename would
    // have replaced it.
    EXPECT_FALSE(renameNoReplace(from.string(), to.string()));
    EXPECT_EQ(contentOf(from), "new");
    EXPECT_EQ(contentOf(to), "old");
    const auto fresh = dir.path() / "fresh";
    EXPECT_TRUE(renameNoReplace(from.string(), fresh.string()));
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(contentOf(fresh), "new");
    EXPECT_FALSE(renameNoReplace((dir.path() / "absent").string(), (dir.path() / "x").string()));
}

TEST(NewFile, SyncDirectoryNeedsADirectory) {
    QueueDir dir;
    EXPECT_TRUE(syncDirectory(dir.str()));
    EXPECT_FALSE(syncDirectory((dir.path() / "absent").string()));
    // Existing is not enough: a regular file is refused like a missing path.
    EXPECT_FALSE(syncDirectory(dir.writeFile("f", {1}).string()));
}

}  // namespace
}  // namespace tavorne
