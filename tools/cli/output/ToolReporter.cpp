/*
 * Turns each damage into a text line or a JSON record, keeps it, and shares the terminal with a
 * progress line. report() drops a repeat of the tool's own last finding and hands the rest to
 * reportOwn(), which stores before it shows. show() erases the progress line first, and a later
 * progress() call draws it again.
 */
#include "ToolReporter.h"

#include "HumanSize.h"

#include "JsonRecord.h"

namespace tavorne::cli {

namespace {

constexpr auto kProgressDelay = std::chrono::seconds(1);

}  // namespace

std::string damageText(const DamageRecord& damage, bool humanSizes) {
    std::string text = damage.path + ": offset " + std::to_string(damage.offset) + ": " + damageKindName(damage.kind) +
                       " (" + damageKindMeaning(damage.kind) + ")";
    if (damage.hidden) {
        text += "; hidden behind it: " + std::to_string(damage.hidden->frames) + " frame(s), " +
                std::to_string(damage.hidden->messages) + " message(s), " +
                (humanSizes ? humanBytes(damage.hidden->bytes) : std::to_string(damage.hidden->bytes) + " bytes");
    }
    return text;
}

JsonRecord damageJson(const DamageRecord& damage) {
    JsonRecord record("damage");
    record.add("file", damage.path)
        .add("segment", std::int64_t{damage.segment})
        .add("offset", damage.offset)
        .add("kind", damageKindName(damage.kind));
    // Without a count the hidden_ fields are left out, not written as 0, so a reader can tell the
    // two apart.
    if (damage.hidden) {
        record.add("hidden_frames", damage.hidden->frames)
            .add("hidden_messages", damage.hidden->messages)
            .add("hidden_bytes", damage.hidden->bytes);
    }
    return record;
}

ToolReporter::ToolReporter(Console& console, Show show, std::FILE* target)
    : console_(console), show_(show), target_(target), start_(std::chrono::steady_clock::now()) {}

ToolReporter::Show ToolReporter::showFor(const Arguments& args) {
    if (args.has("quiet")) return Show::Silent;
    return args.has("json") ? Show::Json : Show::Text;
}

// lastWasOwn_ is true only after a push, so back() has an element here. A dropped repeat leaves
// the flag set, and another report of the same place is dropped too.
void ToolReporter::report(const Damage& damage) {
    // A frame cut off by the end of its file is found twice: its message does not read
    // back (the survey's finding, made as the frame is visited) and its length reaches
    // past the end (the walk's, right after). One frame, one finding: the first.
    if (lastWasOwn_ && damages_.back().offset == damage.offset && damages_.back().path == damage.path) return;
    reportOwn(DamageRecord{damage.path, damage.segment, damage.offset, damage.kind});
    // reportOwn() has just set the flag; clearing it keeps two walk findings at one offset as two
    // records.
    lastWasOwn_ = false;
}

void ToolReporter::reportOwn(const DamageRecord& damage) {
    damages_.push_back(damage);
    lastWasOwn_ = true;
    if (show_ != Show::Collect) show(damage);
}

// Works under Show::Collect as well: show() holds back only Silent, so collected records come out
// as text lines.
void ToolReporter::print(const DamageRecord& damage) {
    show(damage);
}

void ToolReporter::show(const DamageRecord& damage) {
    if (show_ == Show::Silent) return;
    // The progress line has no line end, so damage written to the same terminal would otherwise
    // run on from it.
    finish();
    if (show_ == Show::Json) {
        damageJson(damage).writeTo(target_);
    } else {
        const char* prefix = target_ == console_.err ? "tavorne: damage: " : "";
        const std::string line = prefix + damageText(damage, humanSizes_) + "\n";
        std::fputs(line.c_str(), target_);
    }
    std::fflush(target_);
}

void ToolReporter::progress(std::int64_t filesScanned, std::int64_t framesScanned) {
    if (!console_.errIsTerminal || show_ == Show::Silent) return;
    if (std::chrono::steady_clock::now() - start_ < kProgressDelay) return;
    std::fprintf(console_.err, "\rtavorne: scanning: %lld files, %lld frames\x1b[K",
                 static_cast<long long>(filesScanned), static_cast<long long>(framesScanned));
    std::fflush(console_.err);
    progressShown_ = true;
}

void ToolReporter::finish() {
    if (!progressShown_) return;
    std::fputs("\r\x1b[K", console_.err);
    std::fflush(console_.err);
    progressShown_ = false;
}

}  // namespace tavorne::cli
