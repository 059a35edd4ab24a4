// One stored message in memory: its 560-byte header and a stream holding its body.
// Lives inside one peek; owned by its creator, never copied.
#pragma once

#include <ios>

#include "support/MemoryStream.h"
#include "support/MessageHeader.h"

namespace tavorne {

struct Message {
    MessageHeader header;
    MemoryStream body{-1, std::ios_base::in | std::ios_base::out | std::ios_base::binary};

    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

}  // namespace tavorne
