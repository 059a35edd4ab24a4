// The figures of `tavorne stats --format openmetrics`: one queue's counts in the
// OpenMetrics text format (which Prometheus and a node exporter's textfile collector
// read), ending with "# EOF". Every sample carries the label queue="DIR" (the directory
// as given), so that the files of many queues can sit side by side.
//
// The metric names below are a stable set: later versions add names, never rename or
// drop one or change its meaning or unit.
//   tavorne_messages                           waiting messages (as hosts see them)
//   tavorne_priority_messages{priority}        the same per priority
//   tavorne_priority_bytes{priority}           their frames' bytes
//   tavorne_segment_messages{segment}          waiting messages per segment file
//   tavorne_segment_bytes{segment}             size of the segment file
//   tavorne_segment_removed_frames{segment}    removed frames per segment file
//   tavorne_segment_damages{segment}           damages found per segment file
//   tavorne_segment_hidden_messages{segment}   intact messages hosts do not see there
//   tavorne_segment_files                      segment files listed
//   tavorne_bytes                              bytes of the segment files
//   tavorne_live_bytes, tavorne_removed_bytes  bytes of live and of removed frames
//   tavorne_removed_frames                     removed frames
//   tavorne_damages                            damages found (what check reports)
//   tavorne_hidden_messages, tavorne_hidden_frames, tavorne_hidden_bytes
//                                              what the damage hides from hosts
//   tavorne_oldest_message_timestamp_seconds, tavorne_newest_message_timestamp_seconds
//                                              message times (seconds since 1970, UTC)
//   tavorne_oldest_message_age_seconds, tavorne_newest_message_age_seconds
//                                              now minus those times
// The time metrics have no sample when the queue holds no message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavorne::cli {

struct SegmentFigures {
    std::string name;  // the listed file name
    std::int64_t messages = 0;
    std::optional<std::int64_t> bytes;  // none when the file could not be opened
    std::int64_t removedFrames = 0;
    std::int64_t damages = 0;
    std::int64_t hiddenMessages = 0;
};

struct QueueFigures {
    std::int64_t messages = 0;
    std::int64_t removedFrames = 0;
    std::int64_t segmentFiles = 0;
    std::int64_t bytes = 0;
    std::int64_t liveBytes = 0;
    std::int64_t removedBytes = 0;
    std::int64_t damages = 0;
    std::int64_t hiddenMessages = 0;
    std::int64_t hiddenFrames = 0;
    std::int64_t hiddenBytes = 0;
    std::optional<std::int64_t> oldest, newest;  // seconds since 1970, UTC
    std::map<std::int32_t, std::int64_t> priorityMessages, priorityBytes;
    std::vector<SegmentFigures> segments;
};

// `now` is the time the ages are measured from (seconds since 1970, UTC).
void writeOpenMetrics(std::FILE* out, const std::string& queue, const QueueFigures& figures, std::int64_t now);

// A label value as OpenMetrics writes it: backslash, double quote and line feed escaped.
std::string openMetricsLabelValue(const std::string& value);

}  // namespace tavorne::cli
