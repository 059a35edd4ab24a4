// Queues for the tool's tests, written with the shared segment writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SegmentWriter.h"

namespace tavorne::tooltest {

using tavorne::testing::FrameSpec;
using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;

inline constexpr std::int32_t kBaseTime = 1700000000;  // 2023-11-14 22:13:20 UTC

// Message i of a mixed queue: priorities spread over the whole range with repeats,
// label "msg-<i>", a text or binary body, distinct ids, time kBaseTime + i.
inline FrameSpec mixedMessage(int i) {
    static constexpr std::int8_t kPriorities[] = {3, -1, 7, 0, 3, 127, -128, 7, 0, 3};
    FrameSpec f;
    f.priority = kPriorities[i % 10];
    f.firstGuid = tavorne::testing::makeGuid(static_cast<std::uint8_t>(2 * i + 1));
    f.secondGuid = tavorne::testing::makeGuid(static_cast<std::uint8_t>(2 * i + 2));
    f.secondGuid[15] = 0xEE;  // never equal to any first id
    f.byte17 = static_cast<std::int8_t>(-i);
    f.int38 = 1000 + i;
    f.timestamp = kBaseTime + i;
    f.label = "msg-" + std::to_string(i);
    if (i % 2 == 0) {
        const std::string text = "body of message " + std::to_string(i) + "\n";
        f.body.assign(text.begin(), text.end());
    } else {
        f.body = tavorne::testing::makeBody(static_cast<std::size_t>(10 + i), static_cast<std::uint32_t>(i));
    }
    return f;
}

// Writes `count` mixed messages over segments 1, 2, ... with `perSegment` frames each.
inline std::vector<FrameSpec> writeMixedQueue(const QueueDir& dir, int count, int perSegment) {
    std::vector<FrameSpec> frames;
    SegmentWriter segment;
    std::int64_t number = 1;
    for (int i = 0; i < count; ++i) {
        frames.push_back(mixedMessage(i));
        segment.add(frames.back());
        if ((i + 1) % perSegment == 0 || i + 1 == count) {
            dir.write(number++, segment);
            segment = SegmentWriter();
        }
    }
    return frames;
}

}  // namespace tavorne::tooltest
