// How the start-up scan tells what it found wrong in a segment file (a kind of the one
// list, DamageKind.h). The scan decides what ends a walk; a reporter only decides how
// the finding is shown.
#pragma once

#include <cstdint>
#include <string>

#include "storage/DamageKind.h"

namespace tavorne {

struct Damage {
    const std::string& path;  // the segment file as opened
    std::int32_t segment;     // its number
    std::int64_t offset;      // start of the frame concerned
    DamageKind kind;
};

class DamageReporter {
public:
    virtual ~DamageReporter() = default;
    virtual void report(const Damage& damage) = 0;
    // Called after each file and now and then during a long file; default: nothing.
    virtual void progress(std::int64_t filesScanned, std::int64_t framesScanned) {
        (void)filesScanned;
        (void)framesScanned;
    }
};

// The library's own reporter: "error:try to sync  until another message is found..."
// for a bad magic and "error:failed to read message header!" for a short header, each
// a line of its own on standard output, flushed. Every other kind is silent.
class StandardOutputReporter final : public DamageReporter {
public:
    void report(const Damage& damage) override;
};

// The one reporter of that kind that the library's storages use.
DamageReporter& standardOutputReporter();

}  // namespace tavorne
