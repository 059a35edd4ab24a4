/*
 * Prints one queue's figures to a C stream as gauge families, each a few metadata lines followed
 * by its samples. A small Writer holds the stream and the queue label, rendered once, which opens
 * the label set of every sample line. The format wants a family's lines kept together, so the
 * segments are walked anew for each per-segment family instead of once with all their figures.
 */
#include "OpenMetrics.h"

#include <cinttypes>

namespace tavorne::cli {

namespace {

class Writer {
public:
    // Takes the queue name raw and escapes it here, once. The stream is borrowed: it must outlive
    // the Writer, which never closes it.
    Writer(std::FILE* out, const std::string& queue) : out_(out), queue_("queue=\"" + openMetricsLabelValue(queue) + "\"") {}

    // The family's HELP, TYPE and, for a name that ends in one, UNIT lines.
    void family(const char* name, const char* help, const char* unit = nullptr) {
        std::fprintf(out_, "# TYPE %s gauge\n", name);
        if (unit != nullptr) std::fprintf(out_, "# UNIT %s %s\n", name, unit);
        // The help text goes out unescaped, so it must hold no line feed, backslash or double
        // quote.
        std::fprintf(out_, "# HELP %s %s\n", name, help);
    }
    // Call it after family() of the same name. `label` is a finished name="value" pair with its
    // value already escaped; when it is empty the comma goes too. Queue q, priority 4 and value 7
    // give {queue="q",priority="4"} 7 after the name.
    void sample(const char* name, std::int64_t value, const std::string& label = {}) {
        std::fprintf(out_, "%s{%s%s%s} %" PRId64 "\n", name, queue_.c_str(), label.empty() ? "" : ",", label.c_str(),
                     value);
    }
    void gauge(const char* name, const char* help, std::int64_t value, const char* unit = nullptr) {
        family(name, help, unit);
        sample(name, value);
    }

private:
    std::FILE* out_;
    std::string queue_;
};

std::string priorityLabel(std::int32_t priority) { return "priority=\"" + std::to_string(priority) + "\""; }

std::string segmentLabel(const SegmentFigures& s) { return "segment=\"" + openMetricsLabelValue(s.name) + "\""; }

}  // namespace

// A single pass over the input, so the backslashes it adds are not escaped again: a"b\c becomes
// a\"b\\c. Other bytes, those of multi-byte UTF-8 characters included, pass through unchanged.
std::string openMetricsLabelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void writeOpenMetrics(std::FILE* out, const std::string& queue, const QueueFigures& f, std::int64_t now) {
    Writer w(out, queue);
    w.gauge("tavorne_messages", "Waiting messages, as hosts see them when they open the queue.", f.messages);
    w.family("tavorne_priority_messages", "Waiting messages of one priority.");
    // Walks the map backwards, so the highest priority number comes first. A priority missing from
    // the map gets no sample, not a zero.
    for (auto it = f.priorityMessages.rbegin(); it != f.priorityMessages.rend(); ++it) {
        w.sample("tavorne_priority_messages", it->second, priorityLabel(it->first));
    }
    w.family("tavorne_priority_bytes", "Bytes of the frames of the waiting messages of one priority.", "bytes");
    for (auto it = f.priorityBytes.rbegin(); it != f.priorityBytes.rend(); ++it) {
        w.sample("tavorne_priority_bytes", it->second, priorityLabel(it->first));
    }
    w.family("tavorne_segment_messages", "Waiting messages in one segment file.");
    for (const SegmentFigures& s : f.segments) w.sample("tavorne_segment_messages", s.messages, segmentLabel(s));
    w.family("tavorne_segment_bytes", "Size of one segment file.", "bytes");
    for (const SegmentFigures& s : f.segments) {
        // A size that is not known is left out, since a 0 would read as an empty file.
        if (s.bytes) w.sample("tavorne_segment_bytes", *s.bytes, segmentLabel(s));
    }
    w.family("tavorne_segment_removed_frames", "Removed frames in one segment file.");
    for (const SegmentFigures& s : f.segments) w.sample("tavorne_segment_removed_frames", s.removedFrames, segmentLabel(s));
    w.family("tavorne_segment_damages", "Damages found in one segment file.");
    for (const SegmentFigures& s : f.segments) w.sample("tavorne_segment_damages", s.damages, segmentLabel(s));
    w.family("tavorne_segment_hidden_messages", "Intact messages behind damage in one segment file, unseen by hosts.");
    for (const SegmentFigures& s : f.segments) {
        w.sample("tavorne_segment_hidden_messages", s.hiddenMessages, segmentLabel(s));
    }
    w.gauge("tavorne_segment_files", "Segment files listed in the queue directory.", f.segmentFiles);
    w.gauge("tavorne_bytes", "Bytes of the segment files.", f.bytes, "bytes");
    w.gauge("tavorne_live_bytes", "Bytes of the frames of waiting messages.", f.liveBytes, "bytes");
    w.gauge("tavorne_removed_bytes", "Bytes of removed frames.", f.removedBytes, "bytes");
    w.gauge("tavorne_removed_frames", "Removed frames.", f.removedFrames);
    w.gauge("tavorne_damages", "Damages found, as tavorne check reports them.", f.damages);
    w.gauge("tavorne_hidden_messages", "Intact messages behind damage, unseen by hosts.", f.hiddenMessages);
    w.gauge("tavorne_hidden_frames", "Intact frames behind damage, unseen by hosts.", f.hiddenFrames);
    w.gauge("tavorne_hidden_bytes", "Bytes of the intact messages behind damage.", f.hiddenBytes, "bytes");
    // The metadata lines are printed even without a time; only the sample depends on it. With now
    // = 1000 and a time of 940 the age is 60; a message time later than `now` gives a negative
    // age.
    const auto time = [&](const char* name, const char* help, const std::optional<std::int64_t>& t, bool age) {
        w.family(name, help, "seconds");
        if (t) w.sample(name, age ? now - *t : *t);
    };
    time("tavorne_oldest_message_timestamp_seconds", "Time of the oldest waiting message, seconds since 1970 (UTC).",
         f.oldest, false);
    time("tavorne_newest_message_timestamp_seconds", "Time of the newest waiting message, seconds since 1970 (UTC).",
         f.newest, false);
    time("tavorne_oldest_message_age_seconds", "Age of the oldest waiting message.", f.oldest, true);
    time("tavorne_newest_message_age_seconds", "Age of the newest waiting message.", f.newest, true);
    // The end marker has to be the last line, so new families go above it. The stream is left open
    // and unflushed for the caller.
    std::fputs("# EOF\n", out);
}

}  // namespace tavorne::cli
