// The overview's charts, drawn on the server as SVG (no script is needed to see them):
// messages per priority, the age of the waiting messages as a histogram, and one strip
// per segment file with its live and removed frames and its damage where it lies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "inspect/SegmentSurvey.h"
#include "index/MessageIndex.h"

namespace tavorne::serve {

// Bars of live messages per priority, highest priority first.
std::string priorityChart(const std::map<std::int32_t, std::int64_t>& perPriority);

// The ages of the waiting messages of `index` at `now` (seconds since 1970), in
// buckets from "future" and "< 1 min" to "> 1 year".
struct AgeBuckets {
    static constexpr int kCount = 10;
    std::int64_t counts[kCount] = {};
};
AgeBuckets ageBucketsOf(const MessageIndex& index, std::int64_t now);
const char* ageBucketName(int bucket);
std::string ageChart(const AgeBuckets& ages);

// One strip per segment file (at most `maxStrips`): its length, where the live
// messages of `index` lie in it, the removed frames' share, and each damage at its
// offset.
std::string segmentChart(const std::vector<SegmentSummary>& segments, const MessageIndex& index,
                         std::size_t maxStrips);

}  // namespace tavorne::serve
