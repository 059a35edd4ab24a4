/*
 * Drives an in-memory stream through the standard iostream calls and then looks at the buffer
 * below it: capacity, valid length and reader position. Each test builds its own stream, so
 * nothing carries over between them. Writes extend the valid length while reads advance a separate
 * position, so a test can write and then read back without a seek. The constructor's first
 * argument sets the starting room: -1 gives 1024 bytes, while 0 makes the block grow with the
 * data.
 */
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <string>

namespace tavorne {
namespace {

constexpr auto kMode = std::ios_base::in | std::ios_base::out | std::ios_base::binary;

// The text is cut at validLength() because the block can be larger than what was written: "42 -7
// 00ab" fills 10 of 1024 bytes.
std::string validText(const MemoryStream& s) {
    const MemoryStreamBuf& buf = s.streamBuf();
    return std::string(buf.data(), static_cast<std::size_t>(buf.validLength()));
}

TEST(MemoryStreamTest, StartsGoodAndAttachedToItsOwnBuffer) {
    MemoryStream s(-1, kMode);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.rdbuf(), &s.streamBuf());
    EXPECT_EQ(s.streamBuf().capacity(), 1024);
    EXPECT_EQ(s.streamBuf().validLength(), 0);
}

TEST(MemoryStreamTest, FormattedOutputLandsInTheBlock) {
    MemoryStream s(-1, kMode);
    // setw applies to the next item only, so just 0xAB is padded: ab at width 4 becomes 00ab.
    s << 42 << ' ' << -7 << ' ' << std::hex << std::setw(4) << std::setfill('0') << 0xAB;
    EXPECT_TRUE(s.good());
    EXPECT_EQ(validText(s), "42 -7 00ab");
    EXPECT_EQ(s.streamBuf().getPos(), 0);
}

TEST(MemoryStreamTest, StringOutputIsOneWriteAndCharactersGrowOneByOne) {
    MemoryStream s(0, kMode);
    s << std::string("abc");  // one block write: grows by 3 at once
    EXPECT_EQ(s.streamBuf().capacity(), 3);
    s << 12;  // formatted: one character at a time, each growing the block by 1
    EXPECT_EQ(s.streamBuf().capacity(), 5);
    s.write("xyz", 3);
    EXPECT_EQ(s.streamBuf().capacity(), 8);
    EXPECT_EQ(validText(s), "abc12xyz");
}

TEST(MemoryStreamTest, FillingOneCharacterAtATimePastTheFirstBlock) {
    MemoryStream s(-1, kMode);
    // 1030 characters pass the first 1024 by six, and the capacity ends at exactly 1030 because
    // growth here adds just the missing byte instead of doubling.
    for (int i = 0; i < 1030; ++i) {
        s.put(static_cast<char>('a' + i % 26));
    }
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.streamBuf().capacity(), 1030);
    EXPECT_EQ(s.streamBuf().validLength(), 1030);
}

TEST(MemoryStreamTest, GetPutAndPutback) {
    MemoryStream s(-1, kMode);
    s.put('x').put('y');
    EXPECT_EQ(s.peek(), 'x');
    EXPECT_EQ(s.get(), 'x');
    EXPECT_EQ(s.streamBuf().getPos(), 1);
    s.putback('Q');  // replaces the byte before the reader
    EXPECT_TRUE(s.good());
    EXPECT_EQ(validText(s), "Qy");
    EXPECT_EQ(s.get(), 'Q');
    // unget steps back without changing the byte, so the Q stored by putback is read again.
    s.unget();
    EXPECT_EQ(s.get(), 'Q');
    EXPECT_EQ(s.get(), 'y');
    EXPECT_EQ(s.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(s.eof());
}

TEST(MemoryStreamTest, PutbackAtTheStartFailsTheStream) {
    MemoryStream s(-1, kMode);
    s << "ab";
    // The reader is at 0, so there is no byte before it to replace; the written text must survive
    // the failure.
    s.putback('z');
    EXPECT_TRUE(s.bad());
    EXPECT_EQ(validText(s), "ab");
}

TEST(MemoryStreamTest, BlockReadStopsAtTheValidLength) {
    MemoryStream s(-1, kMode);
    s.write("0123456789", 10);
    char out[16] = {};
    s.read(out, 4);
    EXPECT_EQ(s.gcount(), 4);
    EXPECT_EQ(std::string(out, 4), "0123");
    // Asks for 16 bytes with 10 - 4 = 6 left, so gcount tells how much of out is real.
    s.read(out, 16);
    EXPECT_EQ(s.gcount(), 6);
    EXPECT_EQ(std::string(out, 6), "456789");
    EXPECT_TRUE(s.eof());
}

TEST(MemoryStreamTest, FormattedInputReadsBackWhatWasWritten) {
    MemoryStream s(-1, kMode);
    s << 1234 << ' ' << "word";
    int n = 0;
    std::string w;
    s >> n >> w;
    EXPECT_EQ(n, 1234);
    EXPECT_EQ(w, "word");
}

TEST(MemoryStreamTest, PositionQueriesReportReaderAndValidLength) {
    MemoryStream s(-1, kMode);
    s << "hello world";
    char out[5];
    s.read(out, 5);
    EXPECT_EQ(s.tellg(), 5);
    EXPECT_EQ(s.tellp(), 11);
    // Moving the writer back truncates: the valid length drops from 11 to 7, which still leaves
    // the reader at 5 inside it.
    s.seekp(7);
    EXPECT_EQ(s.streamBuf().validLength(), 7);
    EXPECT_EQ(s.tellp(), 7);
    // 5 + 2 lands exactly on the valid length, the last position the reader may take.
    s.seekg(2, std::ios_base::cur);
    EXPECT_EQ(s.tellg(), 7);
}

TEST(MemoryStreamTest, RefusedSeekSetsTheStreamsFailBitOnly) {
    MemoryStream s(-1, kMode);
    s << "abc";
    s.seekg(4);  // past the valid length
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(s.streamBuf().getPos(), 0);
    EXPECT_EQ(s.streamBuf().validLength(), 3);
}

}  // namespace
}  // namespace tavorne
