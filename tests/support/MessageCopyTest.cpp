// The stream-free message record that TavPeek reads into: fresh state, body room
// inline and on the heap, refused lengths.
#include "support/MessageCopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "support/Message.h"

namespace tavorne {
namespace {

// The whole header is compared with that of a Message, so the two defaults cannot drift apart. The
// header's length field starts at -1 while the copy's own body length starts at 0; they are
// separate values.
TEST(MessageCopyTest, StartsLikeAFreshMessage) {
    MessageCopy copy;
    const Message message;
    EXPECT_EQ(std::memcmp(copy.header.data(), message.header.data(), format::kMessageHeaderSize), 0);
    EXPECT_EQ(copy.header.bodyLength(), -1);
    EXPECT_EQ(copy.bodyLength(), 0);
    EXPECT_NE(copy.body(), nullptr);
}

TEST(MessageCopyTest, SmallBodiesUseTheInlineRoom) {
    MessageCopy copy;
    // Reserving 0 bytes still gives a usable pointer, the same room that serves every size up to
    // kInlineBodySize.
    char* const first = copy.reserveBody(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(copy.reserveBody(MessageCopy::kInlineBodySize), first);
    std::memset(first, 'x', MessageCopy::kInlineBodySize);
    copy.setBodyLength(MessageCopy::kInlineBodySize);
    EXPECT_EQ(copy.body(), first);
    EXPECT_EQ(copy.bodyLength(), MessageCopy::kInlineBodySize);
}

TEST(MessageCopyTest, LargerBodiesGetAHeapBlockOfTheirSize) {
    MessageCopy copy;
    char* const inlineRoom = copy.reserveBody(1);
    // One byte over the inline limit is the smallest size that has to move to another block.
    char* const room = copy.reserveBody(MessageCopy::kInlineBodySize + 1);
    ASSERT_NE(room, nullptr);
    EXPECT_NE(room, inlineRoom);
    std::memset(room, 'y', MessageCopy::kInlineBodySize + 1);  // all of it is usable
    copy.setBodyLength(MessageCopy::kInlineBodySize + 1);
    EXPECT_EQ(copy.body(), room);
}

TEST(MessageCopyTest, NegativeOrUnobtainableLengthsChangeNothing) {
    MessageCopy copy;
    char* const room = copy.reserveBody(10);
    // A refused reserve answers null but keeps the earlier room, so body() still points at it.
    EXPECT_EQ(copy.reserveBody(-1), nullptr);
    EXPECT_EQ(copy.reserveBody(std::numeric_limits<std::int32_t>::min()), nullptr);
    EXPECT_EQ(copy.body(), room);
}

}  // namespace
}  // namespace tavorne
