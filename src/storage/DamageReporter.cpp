#include "storage/DamageReporter.h"

#include <iostream>

namespace tavorne {

DamageReporter& standardOutputReporter() {
    static StandardOutputReporter reporter;
    return reporter;
}

void StandardOutputReporter::report(const Damage& damage) {
    // Only these two kinds have a line of their own; every other kind is silent.
    if (damage.kind == DamageKind::BadMagic) {
        std::cout << "error:try to sync  until another message is found..." << std::endl;
    } else if (damage.kind == DamageKind::ShortMessageHeader) {
        std::cout << "error:failed to read message header!" << std::endl;
    }
}

}  // namespace tavorne
