/*
 * Judges from a frame's lengths, offset and file end whether it reads back, and puts the resulting
 * problem into words. The rule works on numbers alone and does no file access, so the caller
 * gathers the facts first and may judge the same frame twice, once for its headers and again with
 * its body. Naming and meaning both go through the mapping to damage kinds first, so a problem
 * that is also damage has a single wording, kept with the damage kinds.
 */
#include "storage/FrameVerdict.h"


namespace tavorne {

std::optional<DamageKind> damageKindOf(FrameProblem problem) noexcept {
    // Each enumerator is listed and there is no default, so a compiler that warns about unhandled
    // enumerators can point here when a problem is added.
    switch (problem) {
        case FrameProblem::ShortHeader:
            return DamageKind::UnreadableFrame;
        case FrameProblem::FrameTooShort:
            return DamageKind::FrameTooShort;
        case FrameProblem::BodyLengthNegative:
            return DamageKind::BodyLengthNegative;
        case FrameProblem::BodyBeyondEnd:
            return DamageKind::BodyBeyondEnd;
        case FrameProblem::BodyOverrunsFrame:
            return DamageKind::BodyOverrunsFrame;
        case FrameProblem::None:
        case FrameProblem::NotOpened:
        case FrameProblem::SharingOrAccess:
        case FrameProblem::ReadError:
        case FrameProblem::ChangedSinceOpen:
        case FrameProblem::BodyCutShort:
        case FrameProblem::BodyNotPlaced:
        case FrameProblem::NoMemory:
            break;
    }
    return std::nullopt;
}

const char* frameProblemName(FrameProblem problem) noexcept {
    // The five problems that map to a damage kind return here, so the switch below names just the
    // other eight.
    if (const std::optional<DamageKind> kind = damageKindOf(problem)) return damageKindName(*kind);
    switch (problem) {
        case FrameProblem::None:
            return "none";
        case FrameProblem::NotOpened:
            return "not-opened";
        case FrameProblem::SharingOrAccess:
            return "sharing-or-access";
        case FrameProblem::ReadError:
            return "read-error";
        case FrameProblem::ChangedSinceOpen:
            return "changed-since-open";
        case FrameProblem::BodyCutShort:
            return "body-cut-short";
        case FrameProblem::BodyNotPlaced:
            return "body-not-placed";
        case FrameProblem::NoMemory:
            return "no-memory";
        default:
            break;
    }
    return "unknown";
}

const char* frameProblemMeaning(FrameProblem problem) noexcept {
    if (const std::optional<DamageKind> kind = damageKindOf(problem)) return damageKindMeaning(*kind);
    switch (problem) {
        case FrameProblem::None:
            return "the message reads back whole";
        case FrameProblem::NotOpened:
            return "the segment file does not open; a peek answers an I/O error";
        case FrameProblem::SharingOrAccess:
            return "the segment file's permissions or another program's sharing refuse the open; a peek answers an I/O "
                   "error";
        case FrameProblem::ReadError:
            return "the segment file could not be read; a peek answers an I/O error";
        case FrameProblem::ChangedSinceOpen:
            return "the frame is no longer the one the queue's open indexed; a peek answers an I/O error";
        case FrameProblem::BodyCutShort:
            return "the file ended while the body was read; a peek with the body answers an I/O error";
        case FrameProblem::BodyNotPlaced:
            return "the body was read but its stream refused its place; the library prints "
                   "\"QStorage::peekCursor: Weird error here\" on standard error";
        case FrameProblem::NoMemory:
            return "memory for the body could not be had; a peek with the body answers an I/O error";
        default:
            break;
    }
    return "damage";
}

FrameProblem judgeFrame(const FrameFacts& f) noexcept {
    if (f.headerBytes < 0) return FrameProblem::ReadError;
    // Must come before the lengths are looked at: with fewer than 569 bytes they still hold their
    // initial 0 and say nothing about the frame.
    if (f.headerBytes < static_cast<std::int64_t>(format::kFullHeaderSize)) return FrameProblem::ShortHeader;
    if (!lengthHoldsMessageHeader(f.frameLength)) return FrameProblem::FrameTooShort;
    // Stands before the body test so that a header-only peek refuses a changed frame just as a
    // peek with the body does.
    if (f.seen != nullptr && !f.seen->matches(f.frameLength, f.bodyLength)) return FrameProblem::ChangedSinceOpen;
    if (!f.withBody || f.bodyLength == format::kNoBodyLength) return FrameProblem::None;
    if (f.bodyLength < format::kNoBodyLength) return FrameProblem::BodyLengthNegative;
    // The sum is 64-bit because the offset is. A frame at 1000 with a body of 200 ends at 1000 +
    // 569 + 200 = 1769: a file end of 1769 passes, 1768 does not.
    const std::int64_t bodyEnd = f.offset + static_cast<std::int64_t>(format::kFullHeaderSize) + f.bodyLength;
    // Tested before the file end, since a failed size leaves that negative, and the next line
    // would take it for unknown and skip the comparison.
    if (f.sizeFailed) return FrameProblem::ReadError;
    if (f.fileEnd >= 0 && bodyEnd > f.fileEnd) return FrameProblem::BodyBeyondEnd;
    // The frame length is widened through unsigned: 600 leaves 40 bytes, so a body of 41 overruns,
    // while -1 counts as 4294967295 and leaves more than a body length can reach.
    if (static_cast<std::int64_t>(f.bodyLength) >
        static_cast<std::int64_t>(static_cast<std::uint32_t>(f.frameLength)) -
            static_cast<std::int64_t>(format::kMessageHeaderSize)) {
        return FrameProblem::BodyOverrunsFrame;
    }
    return FrameProblem::None;
}

FrameProblem judgeReadHeaders(std::int32_t frameLength, std::int32_t bodyLength, std::int64_t frameOffset,
                              std::int64_t fileSize) noexcept {
    FrameFacts facts;
    // The default of 0 would be judged a short header; the untouched defaults leave the body
    // judged and nothing to compare with.
    facts.headerBytes = static_cast<std::int64_t>(format::kFullHeaderSize);
    facts.frameLength = frameLength;
    facts.bodyLength = bodyLength;
    facts.offset = frameOffset;
    facts.fileEnd = fileSize;
    return judgeFrame(facts);
}

std::optional<DamageKind> readBackDamage(std::int32_t frameLength, std::int32_t bodyLength, std::int64_t frameOffset,
                                         std::int64_t fileSize) noexcept {
    return damageKindOf(judgeReadHeaders(frameLength, bodyLength, frameOffset, fileSize));
}

}  // namespace tavorne
