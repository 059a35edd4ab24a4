// The stream-free message record that TavPeek reads into: fresh state, body room
// inline and on the heap, refused lengths.
#include "storage/PeekedMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "support/Message.h"

namespace tavorne {
namespace {

TEST(PeekedMessageTest, StartsLikeAFreshMessage) {
    PeekedMessage copy;
    const Message message;
    // Comparing the raw header bytes, not single getters, makes a difference in any field fail the
    // test.
    EXPECT_EQ(std::memcmp(copy.header.data(), message.header.data(), format::kMessageHeaderSize), 0);
    // The header of a fresh message holds -1, while the record's own bodyLength() answers 0, so
    // callers can use that as a byte count directly.
    EXPECT_EQ(copy.header.bodyLength(), -1);
    EXPECT_EQ(copy.bodyLength(), 0);
    EXPECT_NE(copy.body(), nullptr);
}

TEST(PeekedMessageTest, SmallBodiesUseTheInlineRoom) {
    PeekedMessage copy;
    char* const first = copy.reserveBody(0);
    ASSERT_NE(first, nullptr);
    // The inline limit is inclusive: a length of exactly kInlineBodySize must still get the same
    // pointer as length 0.
    EXPECT_EQ(copy.reserveBody(PeekedMessage::kInlineBodySize), first);
    std::memset(first, 'x', PeekedMessage::kInlineBodySize);
    copy.setBodyLength(PeekedMessage::kInlineBodySize);
    EXPECT_EQ(copy.body(), first);
    EXPECT_EQ(copy.bodyLength(), PeekedMessage::kInlineBodySize);
}

TEST(PeekedMessageTest, LargerBodiesGetAHeapBlockOfTheirSize) {
    PeekedMessage copy;
    char* const inlineRoom = copy.reserveBody(1);
    char* const room = copy.reserveBody(PeekedMessage::kInlineBodySize + 1);
    ASSERT_NE(room, nullptr);
    EXPECT_NE(room, inlineRoom);
    std::memset(room, 'y', PeekedMessage::kInlineBodySize + 1);  // all of it is usable
    copy.setBodyLength(PeekedMessage::kInlineBodySize + 1);
    EXPECT_EQ(copy.body(), room);
}

TEST(PeekedMessageTest, NegativeOrUnobtainableLengthsChangeNothing) {
    PeekedMessage copy;
    // Room is reserved first so that there is a known pointer to compare; each refused call must
    // leave body() at it.
    char* const room = copy.reserveBody(10);
    EXPECT_EQ(copy.reserveBody(-1), nullptr);
    // The smallest 32-bit value has no positive counterpart, so it also covers code that would
    // negate the length.
    EXPECT_EQ(copy.reserveBody(std::numeric_limits<std::int32_t>::min()), nullptr);
    EXPECT_EQ(copy.body(), room);
}

}  // namespace
}  // namespace tavorne
