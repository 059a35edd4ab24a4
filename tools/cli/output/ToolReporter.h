// The tool's reporter of damage and progress while a queue is scanned or walked.
//
// Every damage is kept (file, segment, offset, kind) for the command to act on, and is
// shown on the console's error stream as it is found, unless the reporter is silent:
// one line "tavorne: damage: FILE: offset N: KIND (what it means)" (without the
// "tavorne: damage: " prefix when damage is the command's own output), or with JSON a
// "damage" record. The library's own scan lines never appear: the tool passes this
// reporter to the storage instead of the library's. A damage of the walk at the file and
// offset of the finding kept just before it is the same frame's and is not kept again.
//
// Progress: when the error stream is a terminal and the work has run for more than a
// second, a line "tavorne: scanning: F files, N frames" is kept up to date on it (and
// cleared by finish()).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Arguments.h"
#include "Console.h"
#include "JsonRecord.h"
#include "inspect/SurveyReporter.h"

namespace tavorne::cli {

// "FILE: offset N: KIND (meaning)", and what it hides when counted (byte counts as
// KiB/MiB/GiB when `humanSizes`), without a line end.
std::string damageText(const DamageRecord& damage, bool humanSizes = false);

// The JSON "damage" record of `damage`, as --json shows it.
JsonRecord damageJson(const DamageRecord& damage);

class ToolReporter final : public SurveyReporter {
public:
    // Collect: keep every damage and show progress, but print no damage (the command
    // prints the records itself, with print(), once it knows more of them).
    enum class Show { Text, Json, Silent, Collect };

    // Damage goes to `target` (the console's error stream unless a command reports
    // damage as its own output); progress always to the error stream.
    ToolReporter(Console& console, Show show, std::FILE* target);

    // How a command shows damage on standard error: not at all with --quiet, as JSON
    // records with --json, else as text lines.
    static Show showFor(const Arguments& args);

    void report(const Damage& damage) override;
    void progress(std::int64_t filesScanned, std::int64_t framesScanned) override;

    // A finding of the tool's own, shown and kept like the scan's.
    void reportOwn(const DamageRecord& damage) override;
    // Clears the progress line, if one is shown.
    void finish() override;
    // Shows a damage record as this reporter shows what it finds (with what it hides,
    // when counted), without keeping it.
    void print(const DamageRecord& damage);

    const std::vector<DamageRecord>& damages() const noexcept override { return damages_; }
    // Text lines give byte counts as KiB/MiB/GiB (--human).
    void setHumanSizes(bool human) noexcept { humanSizes_ = human; }

private:
    void show(const DamageRecord& damage);

    Console& console_;
    Show show_;
    std::FILE* target_;
    std::chrono::steady_clock::time_point start_;
    bool progressShown_ = false;
    bool humanSizes_ = false;
    bool lastWasOwn_ = false;  // the last damage kept came from reportOwn
    std::vector<DamageRecord> damages_;
};

}  // namespace tavorne::cli
