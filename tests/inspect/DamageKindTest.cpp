// The one list of damage kinds: every kind has its stable name (part of the tool's
// text and JSON output) and is found again by it, and the chain rule's faults name the
// kinds of that list.
#include "storage/DamageKind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "inspect/SegmentResynchroniser.h"

namespace tavorne {
namespace {

TEST(DamageKind, EveryKindHasItsStableNameAndIsFoundByIt) {
    struct Row {
        DamageKind kind;
        const char* name;
        bool ownMeaning;  // a sentence of its own rather than "damage"
    };
    // The loop reaches only the kinds listed here, so a new kind needs its own row to be checked.
    const Row rows[] = {
        {DamageKind::BadMagic, "bad-magic", true},
        {DamageKind::ShortMessageHeader, "short-message-header", true},
        {DamageKind::TruncatedFrameHeader, "truncated-frame-header", true},
        {DamageKind::FrameBeyondEnd, "frame-beyond-end", true},
        {DamageKind::BackwardLength, "backward-length", true},
        {DamageKind::OffsetTooLarge, "offset-too-large", true},
        {DamageKind::ReadError, "read-error", true},
        {DamageKind::TruncatedFrame, "truncated-frame", false},
        {DamageKind::LengthTooShort, "length-too-short", false},
        {DamageKind::LengthBeyondEnd, "length-beyond-end", false},
        {DamageKind::BodyLengthMismatch, "body-length-mismatch", false},
        {DamageKind::BrokenChain, "broken-chain", false},
        {DamageKind::UnopenableSegment, "unopenable-segment", true},
        {DamageKind::SegmentIsDirectory, "segment-is-directory", true},
        {DamageKind::FrameTooShort, "frame-too-short", true},
        {DamageKind::BodyLengthNegative, "body-length-negative", true},
        {DamageKind::BodyBeyondEnd, "body-beyond-end", true},
        {DamageKind::BodyOverrunsFrame, "body-overruns-frame", true},
        {DamageKind::UnreadableFrame, "unreadable-frame", true},
    };
    std::set<std::string> names;
    for (const Row& r : rows) {
        // The std::string makes this a comparison of characters; two plain C strings would be
        // compared by address.
        EXPECT_EQ(std::string(damageKindName(r.kind)), r.name);
        // The lookup gives an optional, which equals the kind only if it holds a value, so an
        // unknown name fails here as well.
        EXPECT_EQ(damageKindNamed(r.name), r.kind) << r.name;
        // "damage" is the shared text for kinds without a sentence of their own, so the flag tells
        // which of the two a kind must have.
        EXPECT_EQ(std::string(damageKindMeaning(r.kind)) != "damage", r.ownMeaning) << r.name;
        names.insert(r.name);
    }
    EXPECT_EQ(names.size(), std::size(rows)) << "two kinds share a name";
    // The shared meaning is not a name. The lookup takes exact names only: the empty string and a
    // trailing space find nothing.
    EXPECT_EQ(damageKindNamed("damage"), std::nullopt);
    EXPECT_EQ(damageKindNamed(""), std::nullopt);
    EXPECT_EQ(damageKindNamed("bad-magic "), std::nullopt);
}

TEST(DamageKind, ChainFaultsNameKindsOfTheList) {
    const ChainFault faults[] = {ChainFault::OffsetTooLarge, ChainFault::TruncatedFrame, ChainFault::BadMagic,
                                 ChainFault::LengthTooShort, ChainFault::LengthBeyondEnd,
                                 ChainFault::BodyLengthMismatch, ChainFault::BrokenChain, ChainFault::ReadError};
    std::set<std::string> names;
    for (const ChainFault f : faults) {
        const std::optional<DamageKind> kind = chainFaultKind(f);
        // Stops the test before the next line dereferences an empty optional.
        ASSERT_TRUE(kind.has_value());
        EXPECT_EQ(std::string(chainFaultName(f)), damageKindName(*kind));
        names.insert(chainFaultName(f));
    }
    // Eight faults must give eight names; a smaller set would mean that two faults share a kind.
    EXPECT_EQ(names.size(), std::size(faults));
    // None is the absence of a fault: it has a printable name but no kind, so callers must check
    // the optional before using it.
    EXPECT_EQ(chainFaultKind(ChainFault::None), std::nullopt);
    EXPECT_EQ(std::string(chainFaultName(ChainFault::None)), "none");
}

}  // namespace
}  // namespace tavorne
