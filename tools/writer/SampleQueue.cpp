/*
 * Builds four segments in memory with SegmentWriter, then writes them out numbered from 1.
 * message() derives the ids, the small fields and the time from its arguments, so each run gives
 * the same bytes. The figures in the returned summary are written by hand and must be kept in step
 * with the add() calls.
 */
#include "writer/SampleQueue.h"

#include <cstdint>
#include <string>
#include <vector>

#include "writer/SegmentWriter.h"

namespace tavorne::writer {

namespace {

constexpr std::int32_t kFirstTime = 1714564800;  // 2024-05-01 12:00:00 UTC

std::vector<std::uint8_t> textBody(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// Id 5 at minute 4 gives guid seeds 5 and 105, byte17 2, int38 50 and a time 240 seconds after
// kFirstTime. Ids above 155 would wrap the second seed.
FrameSpec message(std::int8_t priority, std::uint8_t id, std::int32_t minute, const std::string& label,
                  std::vector<std::uint8_t> body) {
    FrameSpec f;
    f.priority = priority;
    f.firstGuid = makeGuid(id);
    f.secondGuid = makeGuid(static_cast<std::uint8_t>(id + 100));
    f.byte17 = static_cast<std::int8_t>(id % 3);
    f.int38 = id * 10;
    f.timestamp = kFirstTime + minute * 60;
    f.label = label;
    f.body = std::move(body);
    return f;
}

}  // namespace

SampleQueueSummary writeSampleQueue(const std::filesystem::path& directory) {
    SegmentWriter one;
    one.add(message(5, 1, 0, "order.created", textBody("{\"order\": 1001, \"items\": 3}\n")));
    one.add(message(9, 2, 1, "alert.disk-full", textBody("disk /var is 97% full\n")));
    FrameSpec removed = message(5, 3, 2, "order.cancelled", textBody("{\"order\": 1001}\n"));
    // Set before add(), which encodes the frame at once; a later change to `removed` would not
    // reach the segment.
    removed.removed = 1;
    one.add(removed);
    one.add(message(0, 4, 3, "image.thumbnail", makeBody(200, 4)));
    one.add(message(-3, 5, 4, "log.debug", textBody("cache warmed in 12 ms\n")));

    SegmentWriter two;
    two.add(message(5, 6, 10, "order.created", textBody("{\"order\": 1002, \"items\": 1}\n")));
    two.add(message(9, 7, 11, "alert.cpu", textBody("load average 14.2\n")));
    two.add(message(0, 8, 12, "heartbeat", {}));
    two.add(message(1, 9, 13, "blob.signature", makeBody(64, 9)));

    SegmentWriter three;
    three.add(message(5, 10, 20, "order.shipped", textBody("{\"order\": 1001, \"carrier\": \"post\"}\n")));
    three.add(message(-3, 11, 21, "log.debug", textBody("gc pause 3 ms\n")));

    // The damaged file: two good frames, then a frame whose magic was overwritten.
    SegmentWriter four;
    four.add(message(2, 12, 30, "report.daily", textBody("messages: 11\nerrors: 0\n")));
    four.add(message(5, 13, 31, "order.created", textBody("{\"order\": 1003, \"items\": 2}\n")));
    const std::size_t lost = four.add(message(9, 14, 32, "alert.lost", textBody("never indexed\n")));
    // Overwritten after encoding, so only the magic is wrong and the rest of the frame stays well
    // formed.
    four.setU32(SegmentWriter::magicAt(lost), 0xDEADBEEFu);

    const SegmentWriter* segments[] = {&one, &two, &three, &four};
    std::int64_t number = 1;
    for (const SegmentWriter* s : segments) s->writeTo(directory / segmentFileName(number++));
    // 12 waiting is 4 + 4 + 2 + 2: the removed frame and the one with the bad magic are left out.
    return SampleQueueSummary{4, 12, 1, lost};
}

}  // namespace tavorne::writer
