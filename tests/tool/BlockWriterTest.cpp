// The block writer: blocks reach the stream whole and in the order started, while the
// owner fills the next; a write that fails leaves the stream's error flag and, after
// wait(), the owner's errno as the same write made by the owner leaves them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "BlockWriter.h"
#include "SegmentWriter.h"

namespace tavorne::cli {
namespace {

using tavorne::testing::QueueDir;

std::string contentsOf(std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(BlockWriter, BlocksArriveWholeAndInOrderWhileTheNextIsFilled) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::string expected;
    // Two buffers taking turns, as the row printer uses them: each is refilled only after
    // the writer is done with it, with blocks of unlike sizes and bytes. They outlive
    // the writer, which may still write the last block as it goes.
    std::string buffers[2];
    {
        BlockWriter writer(out);
        for (int block = 0; block < 40; ++block) {
            std::string& b = buffers[block % 2];
            writer.wait();
            b.assign(static_cast<std::size_t>(1 + block * 7919 % 300000), static_cast<char>('a' + block % 26));
            b += std::to_string(block) + "\n";
            expected += b;
            writer.start(b.data(), b.size());
        }
        writer.wait();
        // After wait() the owner may write to the stream itself, in order.
        std::fputs("tail\n", out);
        expected += "tail\n";
        // A block started last is written before the writer goes.
        buffers[0] = "last\n";
        expected += buffers[0];
        writer.start(buffers[0].data(), buffers[0].size());
    }
    std::fflush(out);
    EXPECT_FALSE(std::ferror(out));
    const std::string got = contentsOf(out);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the blocks' bytes differ from what was started";
    std::fclose(out);
}

TEST(BlockWriter, AFailedWriteLeavesTheStreamsErrorAndTheOwnersErrno) {
    const QueueDir dir;
    const auto path = (dir.path() / "read-only-stream").string();
    { std::FILE* make = std::fopen(path.c_str(), "wb"); ASSERT_NE(make, nullptr); std::fclose(make); }
    const std::string block(100000, 'x');
    // The same write made by the owner on a stream open for reading only.
    std::FILE* direct = std::fopen(path.c_str(), "rb");
    ASSERT_NE(direct, nullptr);
    errno = 0;
    EXPECT_LT(std::fwrite(block.data(), 1, block.size(), direct), block.size());
    const int directErrno = errno;
    EXPECT_NE(directErrno, 0);
    EXPECT_TRUE(std::ferror(direct));
    std::fclose(direct);

    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    {
        BlockWriter writer(stream);
        errno = 0;
        writer.start(block.data(), block.size());
        writer.wait();
        EXPECT_EQ(errno, directErrno);
        EXPECT_TRUE(std::ferror(stream));
        // A failure is handed on once: a later wait() with nothing pending leaves errno be.
        errno = 0;
        writer.wait();
        EXPECT_EQ(errno, 0);
    }
    std::fclose(stream);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

}  // namespace
}  // namespace tavorne::cli
