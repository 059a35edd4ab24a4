// The figures of `tavorne stats` over a surveyed queue (and the web view's overview):
// messages in all and per priority, bytes, removed frames, the oldest and newest time,
// what damage hides; with the records of stats --json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inspect/SegmentSurvey.h"
#include "TimeText.h"

namespace tavorne::cli {

struct StatsFigures {
    std::int64_t messages = 0, removed = 0, bytes = 0, liveBytes = 0, removedBytes = 0;
    std::optional<std::int32_t> oldest, newest;
    std::map<std::int32_t, std::int64_t> perPriority;       // messages of each priority
    std::map<std::int32_t, std::int64_t> bytesPerPriority;  // their frames' bytes
    HiddenCounts hidden;
};

StatsFigures statsOf(const std::vector<SegmentSummary>& segments);

// Every record of stats --json in order: "stats", then "priority" records (highest
// priority first, as the queue serves them), then one "segment_stats" per file.
std::string statsJsonLines(const StatsFigures& figures, const std::vector<SegmentSummary>& segments,
                           std::int64_t damages, TimeFormatter& times);

}  // namespace tavorne::cli
