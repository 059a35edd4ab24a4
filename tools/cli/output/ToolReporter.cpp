#include "ToolReporter.h"

#include "HumanSize.h"

#include "JsonRecord.h"

namespace tavorne::cli {

namespace {

constexpr auto kProgressDelay = std::chrono::seconds(1);

}  // namespace

const char* damageMeaning(std::string_view kind) {
    if (kind == "bad-magic") return "a frame does not start with the magic; the rest of the file is not read";
    if (kind == "short-message-header") {
        return "the file ends inside a live frame's message header; the rest of the file is not read";
    }
    if (kind == "truncated-frame-header") return "the file ends inside a frame header";
    if (kind == "frame-beyond-end") return "the frame's length reaches past the end of the file";
    if (kind == "backward-length") {
        return "the frame's length points back to the frame or before it; the rest of the file is not read";
    }
    if (kind == "offset-too-large") {
        return "a frame starts beyond the largest 32-bit offset; the rest of the file is not read";
    }
    if (kind == "read-error") return "the file could not be read; the rest of the file is not read";
    if (kind == "unopenable-segment") return "the segment file is listed but cannot be opened; nothing in it is read";
    if (kind == "segment-is-directory") {
        return "a directory stands where the segment file should be; hosts skip it and nothing in it is read";
    }
    if (kind == "frame-too-short") {
        return "a live frame's length is below 560, so a peek of its message answers an I/O error";
    }
    if (kind == "body-length-negative") {
        return "the stored body length is below -1: hosts get no body, and the library prints "
               "\"QStorage::peekCursor: Weird error here\" on standard error";
    }
    if (kind == "body-beyond-end") {
        return "the body the header claims reaches past the end of the file; a peek with the body answers an I/O "
               "error";
    }
    if (kind == "body-overruns-frame") {
        return "the body the header claims runs past the end of its frame; hosts get the bytes that follow as "
               "part of the body";
    }
    if (kind == "unreadable-frame") {
        return "the message's frame and message header cannot be read back; peeking at it answers an I/O error";
    }
    return "damage";
}

std::string damageText(const DamageRecord& damage, bool humanSizes) {
    std::string text = damage.path + ": offset " + std::to_string(damage.offset) + ": " + damage.kind + " (" +
                       damageMeaning(damage.kind) + ")";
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
        .add("kind", damage.kind);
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

void ToolReporter::report(const Damage& damage) {
    // A frame cut off by the end of its file is found twice: its message does not read
    // back (the survey's finding, made as the frame is visited) and its length reaches
    // past the end (the walk's, right after). One frame, one finding: the first.
    if (lastWasOwn_ && damages_.back().offset == damage.offset && damages_.back().path == damage.path) return;
    reportOwn(DamageRecord{damage.path, damage.segment, damage.offset, damageKindName(damage.kind)});
    lastWasOwn_ = false;
}

void ToolReporter::reportOwn(const DamageRecord& damage) {
    damages_.push_back(damage);
    lastWasOwn_ = true;
    if (show_ != Show::Collect) show(damage);
}

void ToolReporter::print(const DamageRecord& damage) {
    show(damage);
}

void ToolReporter::show(const DamageRecord& damage) {
    if (show_ == Show::Silent) return;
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
