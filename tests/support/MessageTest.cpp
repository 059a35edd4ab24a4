/*
 * Checks how a fixed-size message header is decoded from raw bytes, and that a message joins such
 * a header to an empty in-memory body stream. The header tests write bytes into data() at the
 * format offsets and read them back through the typed accessors, which pins offsets, byte order
 * and signedness together. The label is a 256-byte field whose text ends at its first NUL or,
 * without one, at the end of the field.
 */
#include "support/Message.h"
#include "support/MessageHeader.h"
#include "support/SegmentFormat.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace tavorne {
namespace {

TEST(MessageHeaderTest, DefaultsAreZeroExceptInt38AndBodyLength) {
    const MessageHeader h;
    for (std::size_t i = 0; i < format::kMessageHeaderSize; ++i) {
        // Four 0xFF bytes make a 32-bit -1. The body length is the last field, so everything from
        // kBodyLength on is expected to be 0xFF.
        const bool minusOne = (i >= format::header::kInt38 && i < format::header::kInt38 + 4) ||
                              i >= format::header::kBodyLength;
        EXPECT_EQ(h.data()[i], minusOne ? 0xFF : 0x00) << "byte " << i;
    }
    EXPECT_EQ(h.int38(), -1);
    EXPECT_EQ(h.bodyLength(), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(h.bodyLength()), 4294967295u);
    EXPECT_EQ(h.priority(), 0);
    EXPECT_EQ(h.timestamp(), 0);
    EXPECT_EQ(h.labelString(), "");
}

TEST(MessageHeaderTest, FieldsDecodeLittleEndianAtTheirOffsets) {
    MessageHeader h;
    unsigned char* p = h.data();
    // As signed bytes, 0xFB is 251 - 256 = -5 and 0x80 is -128; an unsigned read would give 251
    // and 128.
    p[format::header::kPriority] = 0xFB;
    p[format::header::kByte17] = 0x80;
    const unsigned char ts[4] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(p + format::header::kTimestamp, ts, 4);
    const unsigned char len[4] = {0x10, 0x00, 0x00, 0x00};
    std::memcpy(p + format::header::kBodyLength, len, 4);
    EXPECT_EQ(h.priority(), -5);
    EXPECT_EQ(h.byte17(), -128);
    EXPECT_EQ(h.timestamp(), 0x12345678);
    EXPECT_EQ(h.bodyLength(), 16);
    EXPECT_EQ(h.firstGuid(), p + 1);
    EXPECT_EQ(h.secondGuid(), p + 18);
    EXPECT_EQ(h.label(), p + 43);
}

TEST(MessageHeaderTest, LabelStringCases) {
    struct Case {
        const char* name;
        std::string field;     // the first bytes of the 256-byte field; the rest stays 0
        std::string expected;
        bool fillRest = false;  // fill the bytes after `field` with 'g'
    };
    // The explicit lengths keep the embedded NULs: without them "abc\0xyz" would end after 3
    // characters and "\0abc" would be empty.
    const Case cases[] = {
        {"all zero", "", ""},
        {"three characters", "abc", "abc"},
        {"NUL then garbage", std::string("abc\0xyz", 7), "abc", true},
        {"leading NUL", std::string("\0abc", 4), "", true},
        {"256 non-NUL bytes", std::string(256, 'L'), std::string(256, 'L')},
        {"255 bytes then NUL", std::string(255, 'M'), std::string(255, 'M')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageHeader h;
        unsigned char* label = h.data() + format::header::kLabel;
        // The filling comes first, so that the copied bytes, their NUL included, end up on top of
        // the garbage.
        if (c.fillRest) {
            std::memset(label, 'g', format::header::kLabelSize);
        }
        std::memcpy(label, c.field.data(), c.field.size());
        EXPECT_EQ(h.labelString(), c.expected);
    }
}

TEST(MessageHeaderTest, LabelStringNeverReadsPastTheField) {
    MessageHeader h;
    std::memset(h.data() + format::header::kLabel, 'n', format::header::kLabelSize);
    // The bytes behind the label are non-NUL too, so a read that ran on would show up as trailing
    // 'o' characters.
    std::memset(h.data() + format::header::kBytes299, 'o', format::header::kLabelSize);
    EXPECT_EQ(h.labelString(), std::string(256, 'n'));
}

TEST(MessageTest, ConstructsDefaultHeaderAndAnEmptyBodyOf1024Bytes) {
    Message m;
    EXPECT_EQ(m.header.bodyLength(), -1);
    EXPECT_EQ(m.header.int38(), -1);
    EXPECT_TRUE(m.body.good());
    EXPECT_EQ(m.body.streamBuf().capacity(), 1024);
    EXPECT_EQ(m.body.streamBuf().validLength(), 0);
    EXPECT_EQ(m.body.streamBuf().getPos(), 0);
    m.body << "body";
    EXPECT_EQ(std::string(m.body.streamBuf().data(), 4), "body");
}

}  // namespace
}  // namespace tavorne
