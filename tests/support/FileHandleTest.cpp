/*
 * Exercises FileHandle against real files in a temporary QueueDir: opening, reading at offsets,
 * sizes, moving, closing, and refusal of things that are not regular files. The usual path is to
 * write known bytes, open them through openExisting or openListedFile, then compare what readAt,
 * size and sizeAtOpen report, where -1 means failure and 0 from a read means end of file. Release
 * of descriptors is judged by comparing the count of open handles before and after. The last tests
 * install a fault hook, which is shared state outside any one handle, so it has to be cleared
 * before later opens are expected to work.
 */
#include "support/FileHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BoundedWait.h"
#include "SegmentWriter.h"
#include "TestPlatform.h"
#include "support/DirectoryHandle.h"

namespace tavorne {
namespace {

using testing::QueueDir;
using testing::waitUntil;
using Access = FileHandle::Access;

// Copies by the string's length, so no terminator is added and the file is exactly as long as the
// literal: "0123456789" gives 10 bytes.
std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The count is compared as a difference around a handle's life, so nothing else may open or close
// a handle between two calls whose results are compared.
std::size_t openDescriptors() { return testing::openHandleCount(); }

// A handle that holds nothing reports -1 from reads and size, not 0, because 0 would look like an
// empty file. Closing it still succeeds, so callers may close without checking first.
TEST(FileHandleTest, DefaultHandleIsNotOpenAndRefusesEverything) {
    FileHandle h;
    EXPECT_FALSE(h.isOpen());
    char c;
    EXPECT_EQ(h.readAt(0, &c, 1), -1);
    EXPECT_EQ(h.size(), -1);
    EXPECT_TRUE(h.close());
}

// The size noted at the open stays what it was; reads see the file as it is now, on
// either side of that size (a partial read that reaches it ends the read).
TEST(FileHandleTest, SizeAtOpenStaysWhileReadsFollowTheFile) {
    QueueDir dir;
    const auto path = dir.writeFile("data.bin", bytesOf("0123456789")).string();
    struct Case {
        const char* what;
        std::string now;       // the file's bytes after the open
        std::int64_t offset;
        std::size_t count;
        std::string expected;  // what the read returns
    };
    // With offset 4 and count 100, the unchanged file gives 6 bytes and the file grown to 16 gives
    // 12, so the old size of 10 must not cap the read. After shrinking to 5 bytes, offset 2 gives
    // 3 bytes, and offset 7 gives an empty read that is no error.
    const Case cases[] = {
        {"unchanged, read to the end", "0123456789", 4, 100, "456789"},
        {"grown, read across the old end", "0123456789abcdef", 4, 100, "456789abcdef"},
        {"grown, read beyond the old end", "0123456789abcdef", 12, 100, "cdef"},
        {"shrunk, read across the new end", "01234", 2, 100, "234"},
        {"shrunk, read beyond the new end", "01234", 7, 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the ten bytes before the open, since the previous case left its own content
        // behind and the size at open is expected to be 10 in each case.
        dir.writeFile("data.bin", bytesOf("0123456789"));
        FileHandle h = FileHandle::openExisting(path, Access::Read);
        ASSERT_TRUE(h.isOpen());
        EXPECT_EQ(h.sizeAtOpen(), 10);
        dir.writeFile("data.bin", bytesOf(c.now));  // the same file, rewritten in place
        std::string out(c.count, '\0');
        const std::int64_t got = h.readAt(c.offset, out.data(), c.count);
        // This has to stop the test on -1: cast to size_t, a -1 would become a huge length and
        // substr would return the whole buffer instead of failing clearly.
        ASSERT_GE(got, 0);
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(got)), c.expected);
        EXPECT_EQ(h.sizeAtOpen(), 10);
        EXPECT_EQ(h.size(), static_cast<std::int64_t>(c.now.size()));
        // The noted size travels with the handle. Both sides are checked, because a moved-from
        // handle that kept the 10 would describe a file it no longer holds.
        FileHandle moved = std::move(h);
        EXPECT_EQ(moved.sizeAtOpen(), 10);
        EXPECT_EQ(h.sizeAtOpen(), -1);  // the moved-from handle holds nothing
    }
}

TEST(FileHandleTest, ReadsAtOffsetsWithBothAccessModes) {
    QueueDir dir;
    const auto path = dir.writeFile("data.bin", bytesOf("0123456789")).string();
    // Reading has to work the same in both modes. The second read goes back from offset 3 to 0,
    // which shows that a read depends on its offset argument and not on where the last one ended.
    for (const Access access : {Access::Read, Access::ReadWrite}) {
        FileHandle h = FileHandle::openExisting(path, access);
        ASSERT_TRUE(h.isOpen());
        EXPECT_EQ(h.size(), 10);
        char out[4] = {};
        EXPECT_EQ(h.readAt(3, out, 4), 4);
        EXPECT_EQ(std::string(out, 4), "3456");
        EXPECT_EQ(h.readAt(0, out, 2), 2);
        EXPECT_EQ(std::string(out, 2), "01");
        // A request for zero bytes is a success that returns 0, even though the offset is inside
        // the file.
        EXPECT_EQ(h.readAt(0, out, 0), 0);
        EXPECT_TRUE(h.close());
        EXPECT_FALSE(h.isOpen());
    }
}

// The queue's writer appends, marks frames removed, renames and deletes segment files
// while hosts read them: a file the library holds open never stops it. (Windows needs
// every open to share reading, writing and deleting for this.)
TEST(FileHandleTest, AnotherWriterCanWriteRenameAndDeleteAFileThatIsHeld) {
    // A fresh directory is made for each mode, because the body renames and then deletes the file.
    for (const Access access : {Access::Read, Access::ReadWrite}) {
        SCOPED_TRACE(access == Access::Read ? "read" : "read-write");
        QueueDir dir;
        const auto path = dir.writeFile("00000001.q", bytesOf("0123456789"));
        FileHandle held = FileHandle::openExisting(path.string(), access);
        ASSERT_TRUE(held.isOpen());
        {
            // Opening with in and out but without trunc keeps the existing ten bytes; out alone
            // would empty the file.
            std::fstream writer(path, std::ios::binary | std::ios::in | std::ios::out);
            ASSERT_TRUE(writer.is_open()) << "a writer could not open a file the library holds";
            // The first write replaces "23" at offset 2, the second adds four bytes at offset 10,
            // so the file grows to 14 bytes: "01AB456789tail".
            writer.seekp(2);
            writer.write("AB", 2);
            writer.seekp(0, std::ios::end);
            writer.write("tail", 4);
            // Pushes the buffered bytes out so that good() on the next line reports the outcome of
            // the real write and not just of filling the stream's buffer.
            writer.flush();
            EXPECT_TRUE(writer.good());
        }
        char out[14] = {};
        // The handle was opened when the file had 10 bytes, yet it must return both the changed
        // bytes and the four appended ones.
        EXPECT_EQ(held.readAt(0, out, sizeof out), 14);
        EXPECT_EQ(std::string(out, 14), "01AB456789tail");
        const auto renamed = dir.path() / "00000002.q";
        std::error_code ec;
        // The error_code overloads report failure without throwing, so a refused rename shows up
        // as a test failure with its message and the handle is still closed in order.
        std::filesystem::rename(path, renamed, ec);
        EXPECT_FALSE(ec) << "rename: " << ec.message();
        std::filesystem::remove(renamed, ec);
        EXPECT_FALSE(ec) << "delete: " << ec.message();
        // Windows keeps a deleted name until its last handle closes.
        EXPECT_TRUE(held.close());
        EXPECT_FALSE(std::filesystem::exists(renamed));
    }
}

// And the other way round: the library's open works while a writer holds the file.
TEST(FileHandleTest, OpensWhileAWriterHoldsTheFile) {
    QueueDir dir;
    const auto path = dir.writeFile("00000001.q", bytesOf("abc"));
    // This stream stays open through the whole loop, so both access modes are tried while the
    // writer holds the file.
    std::fstream writer(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(writer.is_open());
    writer.seekp(0, std::ios::end);
    writer.write("def", 3);
    // Needed because the stream is not closed before the reads: without it "def" could still sit
    // in the stream's buffer and the handle would see three bytes instead of six.
    writer.flush();
    for (const Access access : {Access::Read, Access::ReadWrite}) {
        FileHandle h = FileHandle::openExisting(path.string(), access);
        ASSERT_TRUE(h.isOpen()) << "the library could not open a file a writer holds";
        char out[6] = {};
        EXPECT_EQ(h.readAt(0, out, 6), 6);
        EXPECT_EQ(std::string(out, 6), "abcdef");
    }
}

// In a six-byte file, offset 4 leaves 2 bytes. Starting at the end or far past it gives 0, while a
// negative offset is an error and gives -1, so callers can tell the two apart.
TEST(FileHandleTest, ReadIsShortOnlyAtTheEndOfTheFile) {
    QueueDir dir;
    const auto path = dir.writeFile("data.bin", bytesOf("abcdef")).string();
    FileHandle h = FileHandle::openExisting(path, Access::Read);
    ASSERT_TRUE(h.isOpen());
    char out[16] = {};
    EXPECT_EQ(h.readAt(4, out, 16), 2);
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(h.readAt(6, out, 16), 0);
    EXPECT_EQ(h.readAt(1000, out, 16), 0);
    EXPECT_EQ(h.readAt(-1, out, 1), -1);
}

// A file opened on the listing's word reads as the checked open reads it, through the
// held-open directory or by its path when the directory could not be held; a read that
// comes back short is its end.
TEST(FileHandleTest, ListedOpenReadsAsTheCheckedOpen) {
    QueueDir dir;
    const auto path = dir.writeFile("00000001.q", bytesOf("abcdef")).string();
    // Index of the first character of the file name within the full path. openListedFile takes it
    // along with the path, so it must match the path's real layout.
    const std::size_t nameStart = path.size() - std::string("00000001.q").size();
    const DirectoryHandle held = DirectoryHandle::open(dir.str());
    // A default-built handle holds no directory, which drives the second pass of the loop down the
    // by-path route.
    const DirectoryHandle none;
    for (const DirectoryHandle* directory : {&held, &none}) {
        SCOPED_TRACE(directory->isOpen() ? "through the directory" : "by the path");
        FileHandle h = FileHandle::openListedFile(*directory, path, nameStart, Access::Read);
        ASSERT_TRUE(h.isOpen());
        EXPECT_TRUE(h.isRegularFile());
        char out[16] = {};
        EXPECT_EQ(h.readAt(0, out, 16), 6);
        EXPECT_EQ(std::string(out, 6), "abcdef");
        // Reading again from the middle and then at the end shows that the short read above left
        // the handle usable.
        EXPECT_EQ(h.readAt(4, out, 16), 2);
        EXPECT_EQ(std::string(out, 2), "ef");
        EXPECT_EQ(h.readAt(6, out, 16), 0);
        EXPECT_EQ(h.size(), 6);
        // The added letter makes a name that does not exist. It goes on the end, so nameStart
        // still points at the start of the name.
        EXPECT_FALSE(FileHandle::openListedFile(*directory, path + "x", nameStart, Access::Read).isOpen());
    }
}

// Put in the listed file's place, a directory or a FIFO either does not open (where the
// open checks) or opens with reads that fail and isRegularFile() false; never does it
// read as a file, and never does it block.
TEST(FileHandleTest, ListedOpenOfSomethingElseIsNoRegularFile) {
    QueueDir dir;
    const auto sub = dir.makeSubdir("00000002.q").string();
    const auto fifo = dir.path() / "00000003.q";
    // The directory case runs everywhere; the FIFO joins it where the platform could make one.
    std::vector<std::string> paths = {sub};
    if (testing::makeFifo(fifo)) paths.push_back(fifo.string());
    const DirectoryHandle held = DirectoryHandle::open(dir.str());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Both names are ten characters long, as in "00000002.q", so size minus 10 is where the
        // name starts. A name of another length here would need a different offset.
        FileHandle h = FileHandle::openListedFile(held, path, path.size() - 10, Access::Read);
        // Refusing at the open is one of the two accepted outcomes, so there is nothing more to
        // check for this path.
        if (!h.isOpen()) continue;
        char out[16];
        EXPECT_EQ(h.readAt(0, out, sizeof out), -1);
        EXPECT_FALSE(h.isRegularFile());
    }
}

// The file has 3145745 bytes, large enough that one system read need not deliver it whole, so
// readAt may have to go on until it reaches the end.
TEST(FileHandleTest, LargeReadReturnsEveryByte) {
    QueueDir dir;
    const auto body = testing::makeBody(3 * 1024 * 1024 + 17, 5);
    const auto path = dir.writeFile("big.bin", body).string();
    FileHandle h = FileHandle::openExisting(path, Access::Read);
    ASSERT_TRUE(h.isOpen());
    // The buffer is 100 bytes longer than the file, so the returned count has to come from the
    // file's end and not from the size of the request.
    std::vector<std::uint8_t> out(body.size() + 100);
    EXPECT_EQ(h.readAt(0, out.data(), out.size()), static_cast<std::int64_t>(body.size()));
    // Drops the 100 spare bytes; vectors of different lengths would compare unequal even if the
    // content matched.
    out.resize(body.size());
    EXPECT_EQ(out, body);
}

TEST(FileHandleTest, NeverCreatesOrTruncates) {
    QueueDir dir;
    // The directory exists and the file does not, so an open that creates files would succeed here
    // and leave one behind for the exists check to find.
    const auto missing = (dir.path() / "00000001.q").string();
    for (const Access access : {Access::Read, Access::ReadWrite}) {
        EXPECT_FALSE(FileHandle::openExisting(missing, access).isOpen());
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    const auto path = dir.writeFile("keep.bin", bytesOf("keep")).string();
    { FileHandle h = FileHandle::openExisting(path, Access::ReadWrite); EXPECT_TRUE(h.isOpen()); }
    // Checked after a read-write handle has been opened and destroyed, since that is the mode in
    // which an open could have cut the file to zero.
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

// openExisting refuses these at the open in both modes, unlike openListedFile, which may hand back
// an open handle whose reads fail. An empty path is simply not opened.
TEST(FileHandleTest, NonRegularFilesDoNotOpen) {
    QueueDir dir;
    const auto sub = dir.makeSubdir("00000002.q").string();
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {{"directory", sub}, {"character device", testing::characterDevicePath()}, {"empty path", ""}};
    for (const Case& c : cases) {
        for (const Access access : {Access::Read, Access::ReadWrite}) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(FileHandle::openExisting(c.path, access).isOpen());
        }
    }
}

TEST(FileHandleTest, PathWithEmbeddedNulDoesNotOpenTheShorterName) {
    QueueDir dir;
    const auto path = dir.writeFile("a", bytesOf("x")).string();
    // The explicit length 2 keeps the NUL in the string. Passed on as a C string, the path would
    // end at that NUL and name "a", which exists, so the embedded NUL has to be caught before the
    // system sees the path.
    EXPECT_FALSE(FileHandle::openExisting(path + std::string("\0b", 2), Access::Read).isOpen());
}

// On POSIX a plain open of a FIFO for reading waits for a writer. The open therefore runs in its
// own thread, so that a blocking open fails the test instead of hanging it.
TEST(FileHandleTest, FifoIsRefusedWithoutBlocking) {
    QueueDir dir;
    const auto fifo = (dir.path() / "00000003.q").string();
    if (!testing::makeFifo(fifo)) GTEST_SKIP() << "this platform has no FIFOs";
    for (const Access access : {Access::Read, Access::ReadWrite}) {
        // Holds -1 until the open returns, then 0 for refused or 1 for opened. The thread captures
        // the pointer by value and so shares ownership of the flag.
        auto done = std::make_shared<std::atomic<int>>(-1);
        std::thread opener([fifo, access, done] {
            done->store(FileHandle::openExisting(fifo, access).isOpen() ? 1 : 0);
        });
        const bool returned = waitUntil([&] { return done->load() >= 0; });
        if (!returned) {
            // Free the blocked open with a writer so the thread can end, then fail.
            testing::releaseFifoReader(fifo);
        }
        // Must be reached on every path after the thread starts, because destroying a joinable
        // std::thread ends the process. That is why the checks come after it and none of them sits
        // between start and join.
        opener.join();
        EXPECT_TRUE(returned) << "the open blocked on a FIFO";
        EXPECT_EQ(done->load(), 0);
    }
}

// Covers both forms of move, construction into b and assignment into c. After each one the source
// is closed, and the final read shows that the descriptor survived both.
TEST(FileHandleTest, MoveHandsOverTheDescriptor) {
    QueueDir dir;
    const auto path = dir.writeFile("m.bin", bytesOf("move")).string();
    FileHandle a = FileHandle::openExisting(path, Access::Read);
    ASSERT_TRUE(a.isOpen());
    FileHandle b(std::move(a));
    EXPECT_FALSE(a.isOpen());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    EXPECT_TRUE(b.isOpen());
    FileHandle c;
    c = std::move(b);
    EXPECT_FALSE(b.isOpen());  // NOLINT(bugprone-use-after-move)
    char out[4];
    EXPECT_EQ(c.readAt(0, out, 4), 4);
}

TEST(FileHandleTest, DestructorReleasesTheDescriptor) {
    QueueDir dir;
    const auto path = dir.writeFile("d.bin", bytesOf("x")).string();
    // Taken after the directory and file are set up, so the difference measured below comes from
    // the handle alone.
    const std::size_t before = openDescriptors();
    {
        FileHandle h = FileHandle::openExisting(path, Access::Read);
        ASSERT_TRUE(h.isOpen());
        // One open file costs exactly one descriptor; a second one left over from the open would
        // show here.
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// Fails every call of one kind of operation.
struct FailOne {
    // The kind of operation to fail; the other kinds go through untouched.
    FileOp op;
    // Counts the matching operations only, so a test can tell how often the handle really
    // attempted that step.
    int calls = 0;
};

// Called with the kind of operation about to run and the pointer given at installation, which must
// be a live FailOne. Returning true makes the operation fail, false lets it go ahead.
bool failOne(FileOp op, void* context) {
    auto* f = static_cast<FailOne*>(context);
    if (op != f->op) {
        return false;
    }
    ++f->calls;
    return true;
}

class FaultHookTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test body early, so a hook that points at a dead local
    // FailOne cannot reach the next test.
    void TearDown() override { setFileFaultHook(nullptr, nullptr); }
};

TEST_F(FaultHookTest, EachOperationFailsAsTheSystemWouldAndOthersStillWork) {
    QueueDir dir;
    const auto path = dir.writeFile("f.bin", bytesOf("fault")).string();
    for (const FileOp op : {FileOp::Open, FileOp::Read, FileOp::Size, FileOp::Close}) {
        SCOPED_TRACE(static_cast<int>(op));
        const std::size_t before = openDescriptors();
        // Declared outside the block that holds the handle, so it is still alive when the handle's
        // destructor runs with the hook installed.
        FailOne fault{op};
        setFileFaultHook(&failOne, &fault);
        {
            FileHandle h = FileHandle::openExisting(path, Access::Read);
            EXPECT_EQ(h.isOpen(), op != FileOp::Open);
            if (h.isOpen()) {
                char out[5];
                // With Read chosen the result is -1 and size still gives 5; with Size chosen it is
                // the other way round.
                EXPECT_EQ(h.readAt(0, out, 5), op == FileOp::Read ? -1 : 5);
                EXPECT_EQ(h.size(), op == FileOp::Size ? -1 : 5);
                EXPECT_EQ(h.close(), op != FileOp::Close);
                EXPECT_FALSE(h.isOpen());  // released even when the close failed
            }
        }
        // Exactly one call is expected for each kind. For Size this means the open does not ask
        // for the size through the hook, and for Close that the destructor does not close again
        // after an explicit close.
        EXPECT_EQ(fault.calls, 1);
        // Cleared before the file is opened again; otherwise the same fault would hit the second
        // handle.
        setFileFaultHook(nullptr, nullptr);
        // The descriptor count must be back where it was for each fault, including a failed close,
        // which still has to give the descriptor up.
        EXPECT_EQ(openDescriptors(), before);
        FileHandle again = FileHandle::openExisting(path, Access::Read);
        ASSERT_TRUE(again.isOpen());
        char out[5];
        EXPECT_EQ(again.readAt(0, out, 5), 5);
    }
}

// No close() is called here, so the single counted call can come only from the handle going out of
// scope while the hook is still installed.
TEST_F(FaultHookTest, HookSeesTheCloseOfTheDestructor) {
    QueueDir dir;
    const auto path = dir.writeFile("g.bin", bytesOf("g")).string();
    FailOne fault{FileOp::Close};
    setFileFaultHook(&failOne, &fault);
    { FileHandle h = FileHandle::openExisting(path, Access::Read); ASSERT_TRUE(h.isOpen()); }
    EXPECT_EQ(fault.calls, 1);
}

}  // namespace
}  // namespace tavorne
