#include "storage/DamageReporter.h"

#include <iostream>

namespace tavorne {

const char* damageKindName(DamageKind kind) noexcept {
    switch (kind) {
        case DamageKind::BadMagic:
            return "bad-magic";
        case DamageKind::ShortMessageHeader:
            return "short-message-header";
        case DamageKind::TruncatedFrameHeader:
            return "truncated-frame-header";
        case DamageKind::FrameBeyondEnd:
            return "frame-beyond-end";
        case DamageKind::BackwardLength:
            return "backward-length";
        case DamageKind::OffsetTooLarge:
            return "offset-too-large";
        case DamageKind::ReadError:
            return "read-error";
    }
    return "unknown";
}

DamageReporter& standardOutputReporter() {
    static StandardOutputReporter reporter;
    return reporter;
}

void StandardOutputReporter::report(const Damage& damage) {
    switch (damage.kind) {
        case DamageKind::BadMagic:
            std::cout << "error:try to sync  until another message is found..." << std::endl;
            break;
        case DamageKind::ShortMessageHeader:
            std::cout << "error:failed to read message header!" << std::endl;
            break;
        case DamageKind::TruncatedFrameHeader:
        case DamageKind::FrameBeyondEnd:
        case DamageKind::BackwardLength:
        case DamageKind::OffsetTooLarge:
        case DamageKind::ReadError:
            break;
    }
}

}  // namespace tavorne
