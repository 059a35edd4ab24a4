/*
 * Tests a stream buffer that keeps its data in one growable memory block, with a read position
 * (getPos) and an end of valid data (validLength) that is also where writes land. The standard get
 * and put windows stay empty, so reads and writes by the public stream functions go through the
 * virtual operations, which ProbeBuf makes callable directly. The tests fill a buffer, move either
 * side, and check bytes, positions and capacity together, since a refused operation must leave
 * them as they were. Writing may enlarge the block, whereas seeking works within the capacity it
 * has.
 */
#include "support/MemoryStreamBuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <string>

namespace tavorne {
namespace {

constexpr auto kMode = std::ios_base::in | std::ios_base::out | std::ios_base::binary;
// Results are compared as int, so that byte 0xFF, returned as 255, stays distinct from this value.
constexpr int kEof = std::char_traits<char>::eof();

// Opens the protected operations and the base class's windows to the tests.
class ProbeBuf : public MemoryStreamBuf {
public:
    using MemoryStreamBuf::MemoryStreamBuf;
    using MemoryStreamBuf::imbue;
    using MemoryStreamBuf::overflow;
    using MemoryStreamBuf::pbackfail;
    using MemoryStreamBuf::seekoff;
    using MemoryStreamBuf::seekpos;
    using MemoryStreamBuf::setbuf;
    using MemoryStreamBuf::showmanyc;
    using MemoryStreamBuf::sync;
    using MemoryStreamBuf::uflow;
    using MemoryStreamBuf::underflow;
    using MemoryStreamBuf::xsgetn;
    using MemoryStreamBuf::xsputn;

    // A failed ASSERT in here leaves put alone, not the calling test, which then runs on. The call
    // is virtual, so a derived class that overrides xsputn sees it.
    void put(const std::string& s) { ASSERT_EQ(xsputn(s.data(), static_cast<std::streamsize>(s.size())), static_cast<std::streamsize>(s.size())); }
    // Returns the bytes from the start of the block, including those already read, and does not
    // move the reader. Built by length, so a zero byte does not cut it short.
    std::string valid() const { return std::string(data(), static_cast<std::size_t>(validLength())); }
    // If one of these pointers were set, the base class could serve characters straight from its
    // window without calling the virtual functions, and getPos and validLength would no longer
    // follow.
    bool windowsEmpty() const {
        return eback() == nullptr && gptr() == nullptr && egptr() == nullptr && pbase() == nullptr &&
               pptr() == nullptr && epptr() == nullptr;
    }
};

// Counts the writes that reach xsputn, to show that overflow goes through it.
class CountingBuf : public ProbeBuf {
public:
    using ProbeBuf::ProbeBuf;
    // Number of calls to xsputn, whether they come from put, from overflow or from a test.
    int calls = 0;
    std::streamsize lastCount = 0;

protected:
    // Records the request before passing it on, so lastCount is what was asked for and not what
    // was written.
    std::streamsize xsputn(const char_type* src, std::streamsize n) override {
        ++calls;
        lastCount = n;
        return ProbeBuf::xsputn(src, n);
    }
};

TEST(MemoryStreamBufTest, ConstructorCapacityRequests) {
    struct Case {
        std::int32_t requested;
        std::int32_t capacity;
    };
    // Any negative request gives the default of 1024, down to the smallest 32-bit value. Zero is
    // taken as it stands and gives a buffer without room.
    for (const Case c : {Case{-1, 1024}, Case{-500, 1024}, Case{std::numeric_limits<std::int32_t>::min(), 1024},
                         Case{0, 0}, Case{1, 1}, Case{7, 7}, Case{4096, 4096}}) {
        SCOPED_TRACE(c.requested);
        ProbeBuf buf(c.requested, kMode);
        EXPECT_EQ(buf.capacity(), c.capacity);
        EXPECT_EQ(buf.getPos(), 0);
        EXPECT_EQ(buf.validLength(), 0);
        EXPECT_TRUE(buf.windowsEmpty());
    }
}

// The read at the end also shows that written bytes can be read back at once, with no seek between
// writing and reading.
TEST(MemoryStreamBufTest, OpenModeHasNoEffect) {
    ProbeBuf buf(16, std::ios_base::in);  // input only, yet writable
    buf.put("abc");
    EXPECT_EQ(buf.valid(), "abc");
    EXPECT_EQ(buf.uflow(), 'a');
}

TEST(MemoryStreamBufTest, OverflowEofWritesNothing) {
    ProbeBuf buf(4, kMode);
    // End of file as the argument means that there is no character to store, so neither the length
    // nor the capacity may change.
    EXPECT_EQ(buf.overflow(kEof), kEof);
    EXPECT_EQ(buf.validLength(), 0);
    EXPECT_EQ(buf.capacity(), 4);
}

TEST(MemoryStreamBufTest, OverflowWritesLowByteAndReturnsItsArgument) {
    ProbeBuf buf(4, kMode);
    // The argument comes back whole while one byte is stored: 0x141 returns 0x141, but its low
    // byte 0x41 is 'A'.
    EXPECT_EQ(buf.overflow('A'), 'A');
    EXPECT_EQ(buf.overflow(0xFF), 0xFF);
    EXPECT_EQ(buf.overflow(0x141), 0x141);  // only the low 8 bits are stored
    ASSERT_EQ(buf.validLength(), 3);
    EXPECT_EQ(buf.data()[0], 'A');
    // The cast is needed because plain char may be signed, in which case the stored byte would
    // compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(buf.data()[1]), 0xFF);
    EXPECT_EQ(buf.data()[2], 'A');
    EXPECT_EQ(buf.getPos(), 0);
    EXPECT_TRUE(buf.windowsEmpty());
}

TEST(MemoryStreamBufTest, OverflowWritesThroughVirtualXsputn) {
    CountingBuf buf(0, kMode);
    EXPECT_EQ(buf.sputc('x'), 'x');  // no put window, so sputc reaches overflow
    EXPECT_EQ(buf.calls, 1);
    EXPECT_EQ(buf.lastCount, 1);
    EXPECT_EQ(buf.valid(), "x");
    // Starting from no capacity, a write of one byte grows the block by exactly one.
    EXPECT_EQ(buf.capacity(), 1);
}

// With nothing before the reader there is nothing to step back to, so both forms fail, and 'z'
// must not be stored over the first byte.
TEST(MemoryStreamBufTest, PbackfailAtStartFailsAndChangesNothing) {
    ProbeBuf buf(8, kMode);
    buf.put("ab");
    EXPECT_EQ(buf.pbackfail(kEof), kEof);
    EXPECT_EQ(buf.pbackfail('z'), kEof);
    EXPECT_EQ(buf.getPos(), 0);
    EXPECT_EQ(buf.valid(), "ab");
}

TEST(MemoryStreamBufTest, PbackfailEofStepsBackAndReturnsTheByteThere) {
    ProbeBuf buf(8, kMode);
    // A hex escape takes in as many hex digits as follow it, so the next letter must not be one:
    // "\xF0q" is two bytes, whereas an 'a' in place of the 'q' would be read as part of the
    // escape.
    buf.put("\xF0q");
    EXPECT_EQ(buf.uflow(), 0xF0);
    EXPECT_EQ(buf.getPos(), 1);
    EXPECT_EQ(buf.pbackfail(kEof), 0xF0);  // as an unsigned byte value, not -16
    EXPECT_EQ(buf.getPos(), 0);
    EXPECT_EQ(buf.valid(), "\xF0q");
}

TEST(MemoryStreamBufTest, PbackfailWithCharacterStoresItAndReturnsIt) {
    ProbeBuf buf(8, kMode);
    buf.put("ab");
    ASSERT_EQ(buf.uflow(), 'a');
    ASSERT_EQ(buf.uflow(), 'b');
    // The reader steps back from 2 to 1 and 'Z' replaces the 'b' there. The byte was already
    // valid, so the length stays 2.
    EXPECT_EQ(buf.pbackfail('Z'), 'Z');
    EXPECT_EQ(buf.getPos(), 1);
    EXPECT_EQ(buf.valid(), "aZ");
    EXPECT_EQ(buf.validLength(), 2);
}

TEST(MemoryStreamBufTest, ShowmanycIsZeroEvenWithUnreadBytes) {
    ProbeBuf buf(8, kMode);
    buf.put("abc");
    EXPECT_EQ(buf.showmanyc(), 0);
    // Callers therefore cannot use in_avail to find out whether data is waiting; 0 here does not
    // mean that the buffer is empty.
    EXPECT_EQ(buf.in_avail(), 0);  // no get window: the base asks showmanyc
}

TEST(MemoryStreamBufTest, UnderflowPeeksWithoutMoving) {
    ProbeBuf buf(8, kMode);
    EXPECT_EQ(buf.underflow(), kEof);  // empty
    buf.put("\xFFx");
    // The byte 0xFF must come back as 255. Passed on as a signed char it would be -1 and look like
    // end of file.
    EXPECT_EQ(buf.underflow(), 0xFF);
    EXPECT_EQ(buf.underflow(), 0xFF);
    EXPECT_EQ(buf.getPos(), 0);
    EXPECT_TRUE(buf.windowsEmpty());
}

TEST(MemoryStreamBufTest, UflowReadsAndAdvancesUntilTheEnd) {
    ProbeBuf buf(8, kMode);
    buf.put("xy");
    EXPECT_EQ(buf.uflow(), 'x');
    EXPECT_EQ(buf.uflow(), 'y');
    EXPECT_EQ(buf.getPos(), 2);
    // Reading at the end is repeatable: the position stays at 2 and does not run past the valid
    // length.
    EXPECT_EQ(buf.uflow(), kEof);
    EXPECT_EQ(buf.underflow(), kEof);
    EXPECT_EQ(buf.getPos(), 2);
}

TEST(MemoryStreamBufTest, XsgetnCopiesAtMostTheUnreadBytes) {
    ProbeBuf buf(16, kMode);
    buf.put("0123456789");
    // Seeks to 6 of 10 bytes, so a request for 10 can deliver 4. The short count is the normal
    // result, not an error.
    ASSERT_EQ(buf.pubseekpos(6, std::ios_base::in), 6);
    char out[10] = {};
    EXPECT_EQ(buf.xsgetn(out, 10), 4);
    EXPECT_EQ(std::string(out, 4), "6789");
    EXPECT_EQ(buf.getPos(), 10);
    EXPECT_EQ(buf.xsgetn(out, 10), 0);  // at the end
}

TEST(MemoryStreamBufTest, XsgetnWithZeroOrNegativeCountCopiesNothing) {
    ProbeBuf buf(16, kMode);
    buf.put("abc");
    char out[4] = {'-', '-', '-', '-'};
    EXPECT_EQ(buf.xsgetn(out, 0), 0);
    // A negative count has to be caught before the copy, where it would turn into a huge unsigned
    // size.
    EXPECT_EQ(buf.xsgetn(out, -5), 0);
    EXPECT_EQ(out[0], '-');
    EXPECT_EQ(buf.getPos(), 0);
}

// When the end of the write passes the capacity, the new capacity is the old one plus the write's
// size, not the least that would do. With capacity 10, length 8 and a write of 5, 13 is needed and
// 15 results; with 1000 valid bytes in 1024, a write of 100 gives 1124.
TEST(MemoryStreamBufTest, XsputnGrowsByExactlyTheSizeOfAWriteThatDoesNotFit) {
    struct Case {
        const char* name;
        std::int32_t capacity;
        std::int32_t validBefore;  // set by writing, then moving the output side back
        std::int32_t write;
        std::int32_t capacityAfter;
    };
    const Case cases[] = {
        {"fits exactly", 1024, 1000, 24, 1024},
        {"fits with room", 1024, 0, 100, 1024},
        {"grows from 1024", 1024, 1000, 100, 1124},
        {"grows from zero", 0, 0, 37, 37},
        {"grows from capacity, not length", 10, 8, 5, 15},
        {"one past", 16, 16, 1, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeBuf buf(c.capacity, kMode);
        if (c.validBefore > 0) {
            // Fills the block exactly, so no growth happens yet, then pulls the output side back.
            // This leaves capacity and length different, which is what separates the two possible
            // growth rules.
            buf.put(std::string(static_cast<std::size_t>(c.capacity), 'a'));
            ASSERT_EQ(buf.pubseekpos(c.validBefore, std::ios_base::out), c.validBefore);
        }
        ASSERT_EQ(buf.capacity(), c.capacity);
        const std::string chunk(static_cast<std::size_t>(c.write), 'b');
        EXPECT_EQ(buf.xsputn(chunk.data(), c.write), c.write);
        EXPECT_EQ(buf.capacity(), c.capacityAfter);
        EXPECT_EQ(buf.validLength(), c.validBefore + c.write);
        EXPECT_EQ(buf.getPos(), 0);
        // The bytes before the write must survive the growth, and the new ones must follow
        // directly after them.
        EXPECT_EQ(buf.valid(), std::string(static_cast<std::size_t>(c.validBefore), 'a') + chunk);
    }
}

// A write whose source lies in the buffer's own block: the growth may move the block,
// so the bytes must be copied from where they are after it (before the fix they were
// read from the freed block).
TEST(MemoryStreamBufTest, XsputnFromItsOwnBlock) {
    struct Case {
        const char* name;
        std::int32_t capacity;
        std::int32_t sourceOffset;
        std::int32_t count;
        const char* expected;  // valid bytes afterwards
    };
    // Each buffer holds "abcdefgh" (8 valid bytes) before the write.
    const Case cases[] = {
        {"full buffer, whole block", 8, 0, 8, "abcdefghabcdefgh"},
        {"full buffer, tail of the block", 8, 5, 3, "abcdefghfgh"},
        {"room for part of the write", 10, 2, 6, "abcdefghcdefgh"},
        {"fits, no growth", 16, 0, 3, "abcdefghabc"},
    };
    // With capacity 10 the write of 6 from offset 2 needs 14 bytes, so the block grows although
    // part of the write would have fitted. The last case needs 11 of 16 and stays in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeBuf buf(c.capacity, kMode);
        buf.put("abcdefgh");
        ASSERT_EQ(buf.capacity(), c.capacity);
        // The source pointer is worked out before the call, so a block that moves during growth
        // leaves it pointing at the old place. The offset within the block is what stays
        // meaningful.
        EXPECT_EQ(buf.xsputn(buf.data() + c.sourceOffset, c.count), c.count);
        EXPECT_EQ(buf.valid(), c.expected);
        EXPECT_GE(buf.capacity(), buf.validLength());
    }
}

TEST(MemoryStreamBufTest, XsputnWithZeroOrNegativeCountWritesNothing) {
    ProbeBuf buf(0, kMode);
    EXPECT_EQ(buf.xsputn("abc", 0), 0);
    // Nothing to write must also mean nothing to grow, so the capacity stays 0.
    EXPECT_EQ(buf.xsputn("abc", -3), 0);
    EXPECT_EQ(buf.capacity(), 0);
    EXPECT_EQ(buf.validLength(), 0);
}

TEST(MemoryStreamBufTest, XsputnBeyondThirtyTwoBitsFailsAndChangesNothing) {
    ProbeBuf buf(8, kMode);
    buf.put("abc");
    // The count alone rules the write out; the source is never read.
    const char one = 'x';
    // Three bytes are already valid, so this count would take the length past the 32-bit maximum.
    // The write is refused whole: it returns 0 and does not store a part.
    EXPECT_EQ(buf.xsputn(&one, std::numeric_limits<std::int32_t>::max()), 0);
    EXPECT_EQ(buf.xsputn(&one, std::numeric_limits<std::streamsize>::max()), 0);
    EXPECT_EQ(buf.capacity(), 8);
    EXPECT_EQ(buf.valid(), "abc");
}

TEST(MemoryStreamBufTest, GrowKeepsContentsAndPositions) {
    ProbeBuf buf(4, kMode);
    buf.put("wxyz");
    ASSERT_EQ(buf.uflow(), 'w');
    // The argument is the new total capacity, not an amount to add.
    ASSERT_TRUE(buf.grow(4096));
    EXPECT_EQ(buf.capacity(), 4096);
    EXPECT_EQ(buf.valid(), "wxyz");
    EXPECT_EQ(buf.getPos(), 1);
    // The new room is usable by moving the output side over it.
    EXPECT_EQ(buf.pubseekpos(4096, std::ios_base::out), 4096);
    // Writes up to the last byte of the new capacity, which is valid only if the block really has
    // 4096 bytes.
    std::memset(buf.data(), 'q', 4096);
}

TEST(MemoryStreamBufTest, GrowFromZeroCapacity) {
    ProbeBuf buf(0, kMode);
    ASSERT_TRUE(buf.grow(10));
    EXPECT_EQ(buf.capacity(), 10);
    buf.put("0123456789");
    // Ten bytes into a capacity of ten fit exactly, so the block must not grow a second time.
    EXPECT_EQ(buf.capacity(), 10);
}

TEST(MemoryStreamBufTest, GrowBelowTheValidLengthIsRefused) {
    ProbeBuf buf(8, kMode);
    buf.put("abcdef");
    // Six bytes are valid, so 5 would cut data off. The refusal leaves both the block and its
    // contents as they were.
    EXPECT_FALSE(buf.grow(5));
    EXPECT_FALSE(buf.grow(-1));
    EXPECT_EQ(buf.capacity(), 8);
    EXPECT_EQ(buf.valid(), "abcdef");
}

// One repositioning on a buffer of capacity 16 that holds 10 valid bytes with the
// reader at 4.
struct SeekCase {
    const char* name;
    bool byPosition;  // seekpos when true, seekoff otherwise
    std::int64_t offset;
    // Has no effect when byPosition is set, because seekpos takes no direction.
    std::ios_base::seekdir way;
    std::ios_base::openmode which;
    std::int64_t result;  // -1 for a failure, which must change nothing
    // Expected getPos; 4 in the failing cases, where the reader stays put.
    std::int32_t getAfter;
    // Expected validLength; it changes when the output side takes part in a seek that succeeds.
    std::int32_t lengthAfter;
};

constexpr auto kIn = std::ios_base::in;
constexpr auto kOut = std::ios_base::out;
constexpr auto kBoth = std::ios_base::in | std::ios_base::out;
// Names neither side, so there is nothing to move and the seek counts as a failure.
constexpr auto kNeither = std::ios_base::openmode{};
constexpr auto kBeg = std::ios_base::beg;
constexpr auto kCur = std::ios_base::cur;
constexpr auto kEnd = std::ios_base::end;
// Added to a starting position of 4 this would pass the top of the 64-bit range, so the range
// check cannot rest on a plain sum.
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTiny = std::numeric_limits<std::int64_t>::min();

// The reader may go from 0 to validLength, and the output side from the reader to the capacity of
// 16. With both sides, each moves from its own base and the reader's new position is returned:
// current +2 takes the reader from 4 to 6 and the length from 10 to 12. Both targets are judged
// together, so "both beg 12" succeeds although 12 lies past the old length, and if either one is
// out of range neither side moves.
const SeekCase kSeekCases[] = {
    // seekoff, input side
    {"in beg 0", false, 0, kBeg, kIn, 0, 0, 10},
    {"in beg 10", false, 10, kBeg, kIn, 10, 10, 10},
    {"in beg past length", false, 11, kBeg, kIn, -1, 4, 10},
    {"in beg negative", false, -1, kBeg, kIn, -1, 4, 10},
    {"in cur +3", false, 3, kCur, kIn, 7, 7, 10},
    {"in cur -4", false, -4, kCur, kIn, 0, 0, 10},
    {"in cur -5", false, -5, kCur, kIn, -1, 4, 10},
    {"in cur 0 reports getPos", false, 0, kCur, kIn, 4, 4, 10},
    {"in end 0", false, 0, kEnd, kIn, 10, 10, 10},
    {"in end -10", false, -10, kEnd, kIn, 0, 0, 10},
    {"in end +2", false, 2, kEnd, kIn, -1, 4, 10},
    {"in cur huge", false, kHuge, kCur, kIn, -1, 4, 10},
    {"in end tiny", false, kTiny, kEnd, kIn, -1, 4, 10},
    // seekoff, output side: cur and end both count from validLength
    {"out beg 6", false, 6, kBeg, kOut, 6, 4, 6},
    {"out beg 16 extends to capacity", false, 16, kBeg, kOut, 16, 4, 16},
    {"out beg 17 past capacity", false, 17, kBeg, kOut, -1, 4, 10},
    {"out beg below reader", false, 3, kBeg, kOut, -1, 4, 10},
    {"out beg negative", false, -1, kBeg, kOut, -1, 4, 10},
    {"out cur 0 reports validLength", false, 0, kCur, kOut, 10, 4, 10},
    {"out cur -6 down to reader", false, -6, kCur, kOut, 4, 4, 4},
    {"out cur +6", false, 6, kCur, kOut, 16, 4, 16},
    {"out end +2", false, 2, kEnd, kOut, 12, 4, 12},
    {"out end -2", false, -2, kEnd, kOut, 8, 4, 8},
    {"out cur huge", false, kHuge, kCur, kOut, -1, 4, 10},
    {"out cur tiny", false, kTiny, kCur, kOut, -1, 4, 10},
    // seekoff, both sides
    {"both beg 5", false, 5, kBeg, kBoth, 5, 5, 5},
    {"both beg 12", false, 12, kBeg, kBoth, 12, 12, 12},
    {"both cur +2", false, 2, kCur, kBoth, 6, 6, 12},
    {"both end -3", false, -3, kEnd, kBoth, 7, 7, 7},
    {"both end +7 past capacity", false, 7, kEnd, kBoth, -1, 4, 10},
    {"both cur +7 past capacity", false, 7, kCur, kBoth, -1, 4, 10},
    // neither side
    {"neither", false, 2, kBeg, kNeither, -1, 4, 10},
    // seekpos
    {"pos in 0", true, 0, kBeg, kIn, 0, 0, 10},
    {"pos in 10", true, 10, kBeg, kIn, 10, 10, 10},
    {"pos in 11", true, 11, kBeg, kIn, -1, 4, 10},
    {"pos in negative", true, -1, kBeg, kIn, -1, 4, 10},
    {"pos out 16", true, 16, kBeg, kOut, 16, 4, 16},
    {"pos out 17 past capacity", true, 17, kBeg, kOut, -1, 4, 10},
    {"pos out below reader", true, 3, kBeg, kOut, -1, 4, 10},
    {"pos out 4", true, 4, kBeg, kOut, 4, 4, 4},
    {"pos out negative", true, -1, kBeg, kOut, -1, 4, 10},
    {"pos out huge", true, kHuge, kBeg, kOut, -1, 4, 10},
    {"pos both 5", true, 5, kBeg, kBoth, 5, 5, 5},
    {"pos both 0", true, 0, kBeg, kBoth, 0, 0, 0},
    {"pos both 16", true, 16, kBeg, kBoth, 16, 16, 16},
    {"pos both 17", true, 17, kBeg, kBoth, -1, 4, 10},
    {"pos neither", true, 3, kBeg, kNeither, -1, 4, 10},
};

TEST(MemoryStreamBufTest, SeekRules) {
    for (const SeekCase& c : kSeekCases) {
        SCOPED_TRACE(c.name);
        // A new buffer for each case, because a successful seek changes the positions that the
        // next case starts from.
        ProbeBuf buf(16, kMode);
        buf.put("0123456789");
        ASSERT_EQ(buf.pubseekpos(4, std::ios_base::in), 4);
        const auto result = c.byPosition ? buf.seekpos(std::streampos(c.offset), c.which)
                                         : buf.seekoff(c.offset, c.way, c.which);
        // The stream position is turned back into a plain number, so that a failure can be
        // compared as -1.
        EXPECT_EQ(static_cast<std::int64_t>(std::streamoff(result)), c.result);
        EXPECT_EQ(buf.getPos(), c.getAfter);
        EXPECT_EQ(buf.validLength(), c.lengthAfter);
        // A seek past the capacity is refused and does not enlarge the block.
        EXPECT_EQ(buf.capacity(), 16);
        EXPECT_TRUE(buf.windowsEmpty());
    }
}

TEST(MemoryStreamBufTest, SeekSequenceOnTenValidBytes) {
    ProbeBuf buf(1024, kMode);
    buf.put("abcdefghij");
    // Moving both sides to 5 also cuts the readable data from ten bytes to five, and the later
    // steps are measured against that.
    EXPECT_EQ(buf.pubseekpos(5, kBoth), 5);
    EXPECT_EQ(buf.getPos(), 5);
    EXPECT_EQ(buf.validLength(), 5);
    EXPECT_EQ(buf.pubseekoff(0, kCur, kOut), 5);
    // Two past the end is 7, beyond the five valid bytes, although those bytes were valid before
    // the cut.
    EXPECT_EQ(buf.pubseekoff(2, kEnd, kIn), -1);
    EXPECT_EQ(buf.getPos(), 5);
    EXPECT_EQ(buf.validLength(), 5);
    EXPECT_EQ(buf.pubseekpos(11, kIn), -1);
    EXPECT_EQ(buf.getPos(), 5);
}

TEST(MemoryStreamBufTest, MovingTheOutputSideForwardKeepsTheBytesThere) {
    ProbeBuf buf(16, kMode);
    buf.put("abcdefgh");
    ASSERT_EQ(buf.pubseekpos(3, kOut), 3);  // truncates the readable data
    char out[8];
    // Three bytes remain readable, so the reader stops at 3, and the bytes "defgh" stay in the
    // block beyond the valid length.
    EXPECT_EQ(buf.sgetn(out, 8), 3);
    ASSERT_EQ(buf.pubseekpos(8, kOut), 8);  // extends over the bytes left in the block
    // Moving the end back to 8 makes the same old bytes readable again. The read goes on from 3
    // and puts "defgh" at the start of out.
    EXPECT_EQ(buf.sgetn(out, 8), 5);
    EXPECT_EQ(std::string(out, 5), "defgh");
}

TEST(MemoryStreamBufTest, WritesLandAtTheValidLength) {
    ProbeBuf buf(16, kMode);
    buf.put("abcdef");
    ASSERT_EQ(buf.uflow(), 'a');
    // Moves the end of the data to 2, still at or above the reader at 1, so "XY" replaces "cd" and
    // "ef" is no longer valid.
    ASSERT_EQ(buf.pubseekpos(2, kOut), 2);
    buf.put("XY");
    EXPECT_EQ(buf.valid(), "abXY");
    EXPECT_EQ(buf.getPos(), 1);
}

TEST(MemoryStreamBufTest, SetbufSyncAndImbueLeaveTheBufferAsItWas) {
    ProbeBuf buf(16, kMode);
    buf.put("abc");
    ASSERT_EQ(buf.uflow(), 'a');
    char other[4];
    // The offered array is not taken over; the call returns the buffer itself, and the data stays
    // in its own block.
    EXPECT_EQ(buf.pubsetbuf(other, 4), &buf);
    EXPECT_EQ(buf.setbuf(nullptr, 0), &buf);
    // There is no outside target to write to, so syncing reports success and moves nothing.
    EXPECT_EQ(buf.pubsync(), 0);
    buf.pubimbue(std::locale::classic());
    EXPECT_EQ(buf.capacity(), 16);
    EXPECT_EQ(buf.getPos(), 1);
    EXPECT_EQ(buf.valid(), "abc");
    EXPECT_TRUE(buf.windowsEmpty());
}

}  // namespace
}  // namespace tavorne
