#include "inspect/SegmentRecovery.h"

namespace tavorne {

namespace {

// Hands the resynchroniser's findings on as hidden frames and damaged regions, naming
// the first region after the walk's damage.
class HiddenPieces final : public ResyncSink {
public:
    HiddenPieces(RecoverySink& sink, DamageKind walkDamage) noexcept : sink_(sink), walkDamage_(walkDamage) {}

    void frame(const ChainedFrame& frame) override {
        first_ = false;
        sink_.frame(frame.offset, frame.size(), frame.live(), true);
    }
    void skipped(std::int64_t offset, std::int64_t bytes, ChainFault why) override {
        sink_.damaged(offset, bytes, first_ ? damageKindName(walkDamage_) : chainFaultName(why));
        first_ = false;
    }

private:
    RecoverySink& sink_;
    DamageKind walkDamage_;
    bool first_ = true;
};

}  // namespace

SegmentRecovery recoverSegment(FileHandle& file, const std::string& path, std::int32_t segment,
                               SegmentReader& reader, DamageReporter& reporter, FrameVisitor visitor,
                               RecoverySink* sink, WalkTotals* totals) {
    const std::int64_t fileSize = file.size();
    const auto piece = [&](const WalkedFrame& frame) {
        visitor(frame);
        if (sink == nullptr) return;
        const std::int64_t length = frame.header.length;
        const std::int64_t next = frame.offset + static_cast<std::int64_t>(format::kFrameHeaderSize) + length;
        // The frame that ends the walk (backwards or past the end) is left to the
        // resynchronisation, which starts at it.
        if (length <= -static_cast<std::int64_t>(format::kFrameHeaderSize) || fileSize < 0 || next > fileSize) return;
        // A live frame must hold its message header; a removed one at least its own frame
        // header, which would otherwise run into the bytes of whatever follows it.
        const std::int64_t least = frame.live ? static_cast<std::int64_t>(format::kMessageHeaderSize) : 0;
        if (length < least) {
            sink->damaged(frame.offset, next - frame.offset, damageKindName(DamageKind::FrameTooShort));
        } else {
            sink->frame(frame.offset, next - frame.offset, frame.live, false);
        }
    };
    SegmentRecovery out;
    out.walk = walkSegment(file, path, segment, reader, reporter, piece, totals);
    if (!out.walk.damage) return out;

    const ReaderAttachment attachment(reader, file);
    SegmentResynchroniser resync(file, reader);
    if (sink == nullptr) {
        out.hidden = resync.resynchronise(out.walk.stopOffset, nullptr);
    } else {
        HiddenPieces pieces(*sink, *out.walk.damage);
        out.hidden = resync.resynchronise(out.walk.stopOffset, &pieces);
    }
    return out;
}

}  // namespace tavorne
