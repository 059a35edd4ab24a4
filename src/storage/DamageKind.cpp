/*
 * Keeps the name and meaning of each damage kind in one table and looks them up both ways. A
 * kind's enum value is its row index, so going from kind to text is a direct access, while going
 * from name to kind scans the rows. Compile-time checks hold the table and the enum together.
 */
#include "storage/DamageKind.h"

#include <array>
#include <cstddef>

namespace tavorne {

namespace {

// Both texts point to string literals, so pointers handed out from a row stay valid for the whole
// program.
struct KindText {
    DamageKind kind;
    const char* name;
    const char* meaning;
};

// One row per kind, in the enum's order.
constexpr std::array<KindText, 19> kKinds = {{
    {DamageKind::BadMagic, "bad-magic", "a frame does not start with the magic; the rest of the file is not read"},
    {DamageKind::ShortMessageHeader, "short-message-header",
     "the file ends inside a live frame's message header; the rest of the file is not read"},
    {DamageKind::TruncatedFrameHeader, "truncated-frame-header", "the file ends inside a frame header"},
    {DamageKind::FrameBeyondEnd, "frame-beyond-end", "the frame's length reaches past the end of the file"},
    {DamageKind::BackwardLength, "backward-length",
     "the frame's length points back to the frame or before it; the rest of the file is not read"},
    {DamageKind::OffsetTooLarge, "offset-too-large",
     "a frame starts beyond the largest 32-bit offset; the rest of the file is not read"},
    {DamageKind::ReadError, "read-error", "the file could not be read; the rest of the file is not read"},
    {DamageKind::TruncatedFrame, "truncated-frame", "damage"},
    {DamageKind::LengthTooShort, "length-too-short", "damage"},
    {DamageKind::LengthBeyondEnd, "length-beyond-end", "damage"},
    {DamageKind::BodyLengthMismatch, "body-length-mismatch", "damage"},
    {DamageKind::BrokenChain, "broken-chain", "damage"},
    {DamageKind::UnopenableSegment, "unopenable-segment",
     "the segment file is listed but cannot be opened; nothing in it is read"},
    {DamageKind::SegmentIsDirectory, "segment-is-directory",
     "a directory stands where the segment file should be; hosts skip it and nothing in it is read"},
    {DamageKind::FrameTooShort, "frame-too-short",
     "a live frame's length is below 560, so a peek of its message answers an I/O error"},
    {DamageKind::BodyLengthNegative, "body-length-negative",
     "the stored body length is below -1: hosts get no body, and the library prints "
     "\"QStorage::peekCursor: Weird error here\" on standard error"},
    {DamageKind::BodyBeyondEnd, "body-beyond-end",
     "the body the header claims reaches past the end of the file; a peek with the body answers an I/O error"},
    {DamageKind::BodyOverrunsFrame, "body-overruns-frame",
     "the body the header claims runs past the end of its frame; hosts get the bytes that follow as part of the "
     "body"},
    {DamageKind::UnreadableFrame, "unreadable-frame",
     "the message's frame and message header cannot be read back; peeking at it answers an I/O error"},
}};

// Guards the direct indexing: if rows 4 and 5 were swapped, row 4 would hold OffsetTooLarge, whose
// value is 5, and the build would stop.
constexpr bool inEnumOrder() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    }
    return true;
}
static_assert(inEnumOrder(), "one row per damage kind, in the enum's order");
// The last kind has value 18, which matches 19 rows. A kind appended after UnreadableFrame needs a
// new row, a larger array and its own name here.
static_assert(static_cast<std::size_t>(DamageKind::UnreadableFrame) + 1 == kKinds.size());

// A value cast from outside the enum gives null instead of a read past the table, so callers must
// test the result.
const KindText* rowOf(DamageKind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    return i < kKinds.size() ? &kKinds[i] : nullptr;
}

}  // namespace

const char* damageKindName(DamageKind kind) noexcept {
    const KindText* row = rowOf(kind);
    return row != nullptr ? row->name : "unknown";
}

const char* damageKindMeaning(DamageKind kind) noexcept {
    const KindText* row = rowOf(kind);
    // The fallback is the same word that the rows for chain rule faults carry.
    return row != nullptr ? row->meaning : "damage";
}

std::optional<DamageKind> damageKindNamed(std::string_view name) noexcept {
    for (const KindText& row : kKinds) {
        // Compares contents exactly, case included; the fallback name "unknown" has no row, so it
        // does not convert back to a kind.
        if (name == row.name) return row.kind;
    }
    return std::nullopt;
}

}  // namespace tavorne
