// Rendering a message header into the caller's PeekResult, byte for byte: guid text,
// local time, label and body-length texts, and the bytes that are never written.
#include "api/PeekRendering.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "SegmentWriter.h"
#include "TestPlatform.h"
#include "support/MemoryStream.h"
#include "support/Message.h"

namespace tavorne {
namespace {

using testing::FrameSpec;
using testing::Guid;

// No two of the sixteen bytes are equal, so a byte that lands in the wrong group or in the wrong
// order changes the text.
const Guid kExampleGuid = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0xa6, 0xb7,
                           0xc8, 0xd9, 0xea, 0xfb, 0x0c, 0x1d, 0x2e, 0x3f};
// The first four groups are printed with their bytes reversed (a0 b1 c2 d3 gives d3c2b1a0, c8 d9
// gives d9c8); the last six bytes keep their stored order.
const char* const kExampleText = "d3c2b1a0-f5e4-b7a6-d9c8-eafb0c1d2e3f";

using testing::ScopedTimeZone;

// Replaces the header bytes only. The body stream of `m` is left alone, so a test can fill it
// separately, and a second call swaps in a new header.
void setHeader(Message& m, const FrameSpec& spec) {
    const auto bytes = testing::encodeHeader(spec);
    std::memcpy(m.header.data(), bytes.data(), bytes.size());
}

// Copies the whole object representation, so a comparison also covers bytes that the rendering
// leaves unwritten.
std::vector<unsigned char> bytesOf(const PeekResult& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    return std::vector<unsigned char>(p, p + sizeof r);
}

// Renders `m` into a record pre-filled with 0xAA.
std::vector<unsigned char> render(const Message& m) {
    PeekFields fields;
    renderPeekFields(m, fields);
    PeekResult result;
    // 0xAA is neither NUL nor an ASCII character, so a byte that still holds it was not written by
    // the rendering.
    std::memset(&result, 0xAA, sizeof result);
    writePeekResult(fields, result);
    return bytesOf(result);
}

// Copies the characters without a terminator; a caller that expects a NUL must include it in
// `text`. `expected` must already reach offset + text.size(), since nothing is resized here.
void put(std::vector<unsigned char>& expected, std::size_t offset, const std::string& text) {
    std::memcpy(expected.data() + offset, text.data(), text.size());
}

std::string guidText(const Guid& g) {
    std::ostringstream out;
    writeGuid(out, g.data());
    return out.str();
}

// The usual text form of a GUID prints the fourth group in stored order (c8d9 here); this one
// swaps it to d9c8.
TEST(WriteGuidTest, FourthGroupIsLittleEndian) {
    EXPECT_EQ(guidText(kExampleGuid), kExampleText);
}

TEST(WriteGuidTest, ZeroFillsEveryGroup) {
    EXPECT_EQ(guidText(Guid{}), "00000000-0000-0000-0000-000000000000");
    Guid ones{};
    // Sets every even byte to 1. The stored pair 01 00 reads 0001 in the swapped groups but 0100
    // in the last one, so leading zeros and byte order are both checked.
    for (std::size_t i = 0; i < ones.size(); i += 2) ones[i] = 1;
    EXPECT_EQ(guidText(ones), "00010001-0001-0001-0001-010001000100");
}

TEST(WriteGuidTest, RestoresFlagsAndFillAndKeepsOtherFlags) {
    std::ostringstream out;
    out << std::uppercase << std::setfill('*');
    writeGuid(out, kExampleGuid.data());
    EXPECT_EQ(out.str(), "D3C2B1A0-F5E4-B7A6-D9C8-EAFB0C1D2E3F");
    EXPECT_EQ(out.fill(), '*');
    EXPECT_EQ(out.flags() & std::ios_base::basefield, std::ios_base::dec);
    EXPECT_TRUE(out.flags() & std::ios_base::uppercase);
    // Output continues after the 36 characters of the guid, and the caller's '*' must pad the 7 to
    // three places.
    out << std::setw(3) << 7;
    EXPECT_EQ(out.str().substr(36), "**7");
}

TEST(WriteGuidTest, ARequestedWidthDoesNotWidenTheText) {
    std::ostringstream out;
    // A width applies to the next formatted insertion, so left pending it would pad the first
    // group.
    out << std::setw(50);
    writeGuid(out, kExampleGuid.data());
    EXPECT_EQ(out.str(), kExampleText);
}

TEST(WriteGuidTest, DirectFormattingMatchesAFreshScratchStream) {
    // The peek formats guids without a stream; it must give the bytes that writeGuid
    // gives in a fresh MemoryStream, for every byte value in every position.
    std::vector<Guid> guids = {kExampleGuid, Guid{}};
    Guid all{};
    all.fill(0xFF);
    guids.push_back(all);
    for (unsigned v = 0; v < 256; ++v) {
        Guid g{};
        // 17 is odd, so as v runs from 0 to 255 each position takes every byte value once; the 29
        // makes positions differ. For v = 1, i = 2 the byte is 17 + 58 = 75.
        for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(v * 17u + i * 29u);
        guids.push_back(g);
    }
    for (const Guid& g : guids) {
        MemoryStream scratch(-1, std::ios_base::in | std::ios_base::out | std::ios_base::binary);
        writeGuid(scratch, g.data());
        const MemoryStreamBuf& text = scratch.streamBuf();
        ASSERT_EQ(text.validLength(), 36);
        // 32 hex digits and 4 hyphens, with no room for a NUL, hence the explicit lengths in the
        // comparison below.
        char direct[36];
        formatGuid(g.data(), direct);
        ASSERT_EQ(std::string(direct, 36), std::string(text.data(), 36));
    }
}

TEST(PeekRenderingTest, WritesExactlyTheFieldBytes) {
    ScopedTimeZone utc("UTC");
    if (!utc.honoured()) GTEST_SKIP() << "this process cannot set its own time zone (under Wine local time follows the machine's zone)";
    Message m;
    FrameSpec spec;
    spec.firstGuid = kExampleGuid;
    spec.secondGuid = testing::makeGuid(0x10);
    spec.timestamp = 86400 + 3661;  // 1970-01-02 01:01:01 UTC
    spec.label = "orders";
    spec.bodyLength = 1234;
    setHeader(m, spec);

    // Starting from the fill value makes the gaps part of the expectation: bytes 36 and 37 after
    // the first guid, 308 to 572 after the time, and 609 after the second guid stay 0xAA.
    std::vector<unsigned char> expected(sizeof(PeekResult), 0xAA);
    put(expected, 0, kExampleText);
    // The explicit count of 7 keeps the NUL, which a string built from the bare literal would
    // lose.
    put(expected, 38, std::string("orders\0", 7));
    put(expected, 294, "19700102010101");
    put(expected, 573, "13121110-1514-1716-1918-1a1b1c1d1e1f");
    put(expected, 610, std::string("1234\0", 5));
    EXPECT_EQ(render(m), expected);
}

TEST(PeekRenderingTest, EpochInUtcIsFourteenDigits) {
    ScopedTimeZone utc("UTC");
    if (!utc.honoured()) GTEST_SKIP() << "this process cannot set its own time zone (under Wine local time follows the machine's zone)";
    Message m;
    setHeader(m, FrameSpec{});
    const auto bytes = render(m);
    EXPECT_EQ(std::string(bytes.begin() + 294, bytes.begin() + 308), "19700101000000");
    EXPECT_EQ(bytes[308], 0xAA);
    EXPECT_EQ(bytes[39], 0xAA);  // an empty label writes its NUL at 38 and nothing after
}

TEST(PeekRenderingTest, TimeFollowsTheMachinesZone) {
    // In a POSIX zone string a positive number lies west of Greenwich, so the epoch falls at 19:00
    // on the evening before.
    ScopedTimeZone zone("EST5");  // five hours behind UTC, no summer time
    if (!zone.honoured()) GTEST_SKIP() << "this process cannot set its own time zone (under Wine local time follows the machine's zone)";
    Message m;
    setHeader(m, FrameSpec{});
    const auto bytes = render(m);
    EXPECT_EQ(std::string(bytes.begin() + 294, bytes.begin() + 308), "19691231190000");
}

TEST(PeekRenderingTest, TimeTextThatCannotBeMadeIsFourteenNuls) {
    char field[14];
    std::memset(field, 0xAA, sizeof field);
    copyTimeText(std::string(), field);
    EXPECT_EQ(std::string(field, 14), std::string(14, '\0'));
    copyTimeText("20240102030405", field);
    EXPECT_EQ(std::string(field, 14), "20240102030405");
    copyTimeText("2024010203040599", field);  // longer text: exactly 14 characters are taken
    EXPECT_EQ(std::string(field, 14), "20240102030405");
}

TEST(PeekRenderingTest, LabelCases) {
    struct Case {
        const char* name;
        std::string label;
        bool rawNoNul;
        std::size_t nulAt;  // offset in the record of the label's NUL
    };
    // The label field spans bytes 38 to 293. With 255 characters the NUL takes the last byte, 38 +
    // 255 = 293; with 256 the final character gives way to it.
    const Case cases[] = {
        {"empty", "", false, 38},
        {"three", "abc", false, 41},
        {"255 characters", std::string(255, 'x'), false, 293},
        {"256 without NUL", std::string(256, 'y'), true, 293},
    };
    for (const Case& c : cases) {
        Message m;
        FrameSpec spec;
        if (c.rawNoNul) {
            // A raw label fills all 256 bytes, so the header holds no terminator to stop at.
            std::array<std::uint8_t, 256> raw;
            raw.fill('y');
            spec.rawLabel = raw;
        } else {
            spec.label = c.label;
        }
        setHeader(m, spec);
        const auto bytes = render(m);
        const std::size_t chars = c.nulAt - 38;
        EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + static_cast<long>(c.nulAt)),
                  c.label.substr(0, chars))
            << c.name;
        EXPECT_EQ(bytes[c.nulAt], 0) << c.name;
        // The rest of the label field is not padded with NULs.
        for (std::size_t i = c.nulAt + 1; i < 294; ++i) ASSERT_EQ(bytes[i], 0xAA) << c.name << " at " << i;
        EXPECT_NE(bytes[294], 0xAA) << c.name;  // the time text follows intact
    }
}

TEST(PeekRenderingTest, LabelStopsAtTheFirstNulWhateverFollows) {
    Message m;
    FrameSpec spec;
    std::array<std::uint8_t, 256> raw;
    raw.fill('z');
    raw[0] = 'a';
    raw[1] = 'b';
    raw[2] = 0;
    spec.rawLabel = raw;
    setHeader(m, spec);
    const auto bytes = render(m);
    EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 41), std::string("ab\0", 3));
    EXPECT_EQ(bytes[41], 0xAA);
}

TEST(PeekRenderingTest, BodyLengthCases) {
    struct Case {
        std::int32_t bodyLength;
        std::int32_t streamBytes;  // bytes put into the body stream
        std::int32_t readBack;     // bytes then read from it
        std::string text;
    };
    // -1 alone means that no length is set, so the unread stream bytes count: 10 - 3 = 7. Other
    // negative values print as unsigned 32-bit numbers, -2 as 4294967296 - 2.
    const Case cases[] = {
        {0, 0, 0, "0"},
        {1024, 0, 0, "1024"},
        {2147483647, 0, 0, "2147483647"},
        {-1, 0, 0, "0"},  // no length set, untouched stream
        {-1, 10, 3, "7"},  // no length set: the unread bytes of the stream
        {-2, 0, 0, "4294967294"},
        {std::numeric_limits<std::int32_t>::min(), 0, 0, "2147483648"},
    };
    for (const Case& c : cases) {
        Message m;
        FrameSpec spec;
        spec.bodyLength = c.bodyLength;
        setHeader(m, spec);
        m.body.write(std::string(static_cast<std::size_t>(c.streamBytes), 'q').data(), c.streamBytes);
        char sink[16];
        // Reading moves the stream's read position, which lowers the count of unread bytes.
        m.body.read(sink, c.readBack);
        const auto bytes = render(m);
        const std::string field(bytes.begin() + 610, bytes.begin() + 610 + static_cast<long>(c.text.size()) + 1);
        EXPECT_EQ(field, c.text + '\0') << c.bodyLength;
        for (std::size_t i = 610 + c.text.size() + 1; i < sizeof(PeekResult); ++i) {
            ASSERT_EQ(bytes[i], 0xAA) << c.bodyLength << " at " << i;
        }
        EXPECT_EQ(bytes[609], 0xAA);
        // A header read without its body (what the tool's list shows) reports what a
        // peek without the body does: the case with an untouched stream.
        if (c.streamBytes == 0) {
            EXPECT_EQ(std::to_string(static_cast<std::uint32_t>(reportedBodyLength(m.header))), c.text)
                << c.bodyLength;
        }
    }
}

TEST(PeekRenderingTest, TwoGuidsGiveTwoTexts) {
    Message m;
    FrameSpec spec;
    spec.firstGuid = kExampleGuid;
    spec.secondGuid = kExampleGuid;
    setHeader(m, spec);
    auto bytes = render(m);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 36), kExampleText);
    EXPECT_EQ(std::string(bytes.begin() + 573, bytes.begin() + 609), kExampleText);

    // Equal guids cannot reveal one text copied into both fields; a different second guid does.
    spec.secondGuid = testing::makeGuid(1);
    setHeader(m, spec);
    bytes = render(m);
    EXPECT_EQ(std::string(bytes.begin() + 573, bytes.begin() + 609), guidText(testing::makeGuid(1)));
    EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 36), std::string(bytes.begin() + 573, bytes.begin() + 609));
}

}  // namespace
}  // namespace tavorne
