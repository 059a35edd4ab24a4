/*
 * Turns counts and segment summaries into SVG strings that a page can take in as they are. The
 * priority and age charts each build a list of named counts and hand it to one shared bar drawer,
 * which scales the bars to the largest count. The segment chart first walks the index to mark
 * which cells of each strip hold a message, then draws each strip in layers. Names from outside
 * pass through html() before they enter the markup. SVG paints in document order, so the order of
 * the appends decides what lies on top.
 */
#include "Charts.h"

#include <algorithm>
#include <unordered_map>

#include "HtmlText.h"

namespace tavorne::serve {

namespace {

constexpr int kWidth = 720;

std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A horizontal bar chart: one row a bar, its name at the left and its count at the
// right of the bar.
std::string barChart(const std::string& title, const std::vector<std::pair<std::string, std::int64_t>>& bars,
                     const char* barClass) {
    constexpr int kRow = 22, kNameWidth = 90, kTop = 8;
    // Starts at 1, not 0, so that a list of zero counts does not divide by zero below.
    std::int64_t most = 1;
    for (const auto& bar : bars) most = std::max(most, bar.second);
    // An empty list still gets the height of one row, which the "no messages" note needs. Three
    // bars give 16 + 66 = 82.
    const int height = kTop * 2 + kRow * static_cast<int>(std::max<std::size_t>(bars.size(), 1));
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" role=\"img\" width=\"" +
                      std::to_string(kWidth) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(kWidth) + " " + std::to_string(height) + "\"><title>" + html(title) + "</title>";
    if (bars.empty()) svg += "<text x=\"8\" y=\"24\" class=\"note\">no messages</text>";
    int y = kTop;
    // The 90 taken off at the right leaves room for the count behind the longest bar, so bars span
    // at most 540.
    const double span = kWidth - kNameWidth - 90;
    for (const auto& [name, count] : bars) {
        // With a largest count of 10, a count of 5 gives 270. A count of 1 against 10000 would be
        // 0.05 wide, so anything above zero gets at least 1 and stays visible; zero gets no width.
        const double length = count == 0 ? 0 : std::max(1.0, span * static_cast<double>(count) / static_cast<double>(most));
        svg += "<text x=\"" + std::to_string(kNameWidth - 6) + "\" y=\"" + std::to_string(y + 15) +
               "\" text-anchor=\"end\">" + html(name) + "</text>";
        svg += "<rect class=\"" + std::string(barClass) + "\" x=\"" + std::to_string(kNameWidth) + "\" y=\"" +
               std::to_string(y + 3) + "\" width=\"" + num(length) + "\" height=\"" + std::to_string(kRow - 6) +
               "\"><title>" + html(name) + ": " + std::to_string(count) + "</title></rect>";
        svg += "<text x=\"" + num(kNameWidth + length + 6) + "\" y=\"" + std::to_string(y + 15) + "\">" +
               std::to_string(count) + "</text>";
        y += kRow;
    }
    svg += "</svg>";
    return svg;
}

}  // namespace

std::string priorityChart(const std::map<std::int32_t, std::int64_t>& perPriority) {
    std::vector<std::pair<std::string, std::int64_t>> bars;
    // The map is sorted upwards, so walking it backwards puts the highest priority on top. A
    // priority without an entry in the map gets no row.
    for (auto it = perPriority.rbegin(); it != perPriority.rend(); ++it) {
        bars.emplace_back("priority " + std::to_string(it->first), it->second);
    }
    return barChart("Messages per priority", bars, "bar-priority");
}

// The bucket must be from 0 to kCount - 1; it is not checked here. The names follow the order of
// kLimits in ageBucketsOf, so the two lists have to change together.
const char* ageBucketName(int bucket) {
    static constexpr const char* kNames[AgeBuckets::kCount] = {"future", "< 1 min", "< 10 min", "< 1 hour",
                                                               "< 6 hours", "< 1 day", "< 7 days", "< 30 days",
                                                               "< 1 year", "> 1 year"};
    return kNames[bucket];
}

AgeBuckets ageBucketsOf(const MessageIndex& index, std::int64_t now) {
    // Eight limits serve ten buckets: bucket 0 is for negative ages and the last one has no upper
    // limit. Bucket b from 1 to 8 ends just before kLimits[b - 1].
    static constexpr std::int64_t kLimits[] = {60, 600, 3600, 6 * 3600, 86400, 7 * 86400, 30 * 86400, 365 * 86400};
    AgeBuckets ages;
    const std::int32_t count = index.count();
    for (std::int32_t position = 0; position < count; ++position) {
        const std::int64_t age = now - index.entryAtPosition(position).timestamp;
        int bucket = 0;
        if (age >= 0) {
            // An age of 90 seconds passes the limit 60 but not 600 and lands in bucket 2, "< 10
            // min"; exactly 60 lands there too. The bound on bucket keeps the last read at
            // kLimits[7].
            bucket = 1;
            while (bucket < AgeBuckets::kCount - 1 && age >= kLimits[bucket - 1]) ++bucket;
        }
        ++ages.counts[bucket];
    }
    return ages;
}

std::string ageChart(const AgeBuckets& ages) {
    std::vector<std::pair<std::string, std::int64_t>> bars;
    for (int bucket = 0; bucket < AgeBuckets::kCount; ++bucket) {
        // The other buckets are kept even at zero, so the time scale has the same nine rows for
        // every queue.
        if (bucket == 0 && ages.counts[0] == 0) continue;  // "future" only when some are
        bars.emplace_back(ageBucketName(bucket), ages.counts[bucket]);
    }
    return barChart("Age of the waiting messages", bars, "bar-age");
}

std::string segmentChart(const std::vector<SegmentSummary>& segments, const MessageIndex& index,
                         std::size_t maxStrips) {
    constexpr int kCells = 240, kStrip = 18, kGap = 26, kLeft = 8, kTop = 6;
    const std::size_t strips = std::min(segments.size(), maxStrips);
    // Where the live messages lie: the cells of each strip that hold a message's start.
    std::unordered_map<std::int32_t, std::size_t> stripOf;
    // Links a segment number to its strip, since index entries know only the number. Messages in
    // files beyond maxStrips find no strip and are skipped below.
    for (std::size_t i = 0; i < strips; ++i) stripOf.emplace(segments[i].segment.number, i);
    std::vector<std::vector<std::uint8_t>> live(strips, std::vector<std::uint8_t>(kCells, 0));
    const std::int32_t count = index.count();
    for (std::int32_t position = 0; position < count; ++position) {
        const IndexEntry& e = index.entryAtPosition(position);
        const auto it = stripOf.find(e.segment);
        if (it == stripOf.end()) continue;
        // An empty file counts as one byte long, which avoids dividing by zero.
        const std::int64_t size = std::max<std::int64_t>(segments[it->second].size, 1);
        // Offset 500 in a file of 1000 bytes falls in cell 120 of 240. The clamp keeps an offset
        // at or past the summary's size in the last cell, inside the vector.
        const auto cell = static_cast<std::size_t>(std::clamp<std::int64_t>(e.offset * kCells / size, 0, kCells - 1));
        live[it->second][cell] = 1;
    }
    // Integer division: 704 / 240 gives 2, so a strip is 480 wide, not the full 704. The
    // background and the damage marks use cellWidth * kCells as well, to stay in line with the
    // cells.
    const int cellWidth = (kWidth - 2 * kLeft) / kCells;
    const int height = kTop * 2 + static_cast<int>(std::max<std::size_t>(strips, 1)) * (kStrip + kGap);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" role=\"img\" width=\"" +
                      std::to_string(kWidth) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(kWidth) + " " + std::to_string(height) +
                      "\"><title>Segment files: live and removed frames, damage</title>";
    if (strips == 0) svg += "<text x=\"8\" y=\"24\" class=\"note\">no segment files</text>";
    int y = kTop;
    for (std::size_t i = 0; i < strips; ++i) {
        const SegmentSummary& s = segments[i];
        svg += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(y + 12) + "\">" +
               html(s.segment.name) + " · " + std::to_string(s.liveFrames) + " live, " +
               std::to_string(s.removedFrames) + " removed, " + (s.opened ? std::to_string(s.size) : "-") +
               " bytes" + (s.damages.empty() ? "" : ", " + std::to_string(s.damages.size()) + " damage(s)") +
               "</text>";
        const int top = y + 16;
        // The whole strip is first painted in the removed colour and live runs are laid over it,
        // so a cell in which no live message starts keeps that colour.
        svg += "<rect class=\"strip-removed\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(top) +
               "\" width=\"" + std::to_string(cellWidth * kCells) + "\" height=\"" + std::to_string(kStrip) + "\"/>";
        // Runs of cells with live messages, one rectangle each.
        for (int c = 0; c < kCells;) {
            if (!live[i][static_cast<std::size_t>(c)]) {
                ++c;
                continue;
            }
            // Cells 10 to 12 become one rectangle at x = 28, 6 wide. `end` is one past the run,
            // and the scan resumes there.
            int end = c;
            while (end < kCells && live[i][static_cast<std::size_t>(end)]) ++end;
            svg += "<rect class=\"strip-live\" x=\"" + std::to_string(kLeft + c * cellWidth) + "\" y=\"" +
                   std::to_string(top) + "\" width=\"" + std::to_string((end - c) * cellWidth) + "\" height=\"" +
                   std::to_string(kStrip) + "\"/>";
            c = end;
        }
        const std::int64_t size = std::max<std::int64_t>(s.size, 1);
        for (const DamageRecord& d : s.damages) {
            // The offset is clamped for placing the mark only; its title shows the recorded value.
            // Offset 500 of 1000 gives x = 248.
            const double x = kLeft + static_cast<double>(cellWidth * kCells) *
                                         static_cast<double>(std::clamp<std::int64_t>(d.offset, 0, size)) /
                                         static_cast<double>(size);
            // The mark is 3 wide and centred on x, so it starts 1.5 earlier, though not left of
            // the strip. It is drawn last and stands out 3 above and below the strip.
            svg += "<rect class=\"strip-damage\" x=\"" + num(std::max(static_cast<double>(kLeft), x - 1.5)) +
                   "\" y=\"" + std::to_string(top - 3) + "\" width=\"3\" height=\"" + std::to_string(kStrip + 6) +
                   "\"><title>" + html(damageKindName(d.kind)) + " at offset " + std::to_string(d.offset) +
                   "</title></rect>";
        }
        y += kStrip + kGap;
    }
    svg += "</svg>";
    return svg;
}

}  // namespace tavorne::serve
