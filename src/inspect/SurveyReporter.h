// What a survey of segment files (SegmentSurvey.h) tells as it goes: every damage the
// walk finds (through DamageReporter::report), the survey's own findings beside them,
// and the progress of the walk. The reporter keeps every damage as a record, which the
// survey reads back to attach to its summaries; how a finding is shown, if at all, is
// the reporter's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/DamageKind.h"
#include "storage/DamageReporter.h"

namespace tavorne {

// What hosts do not see behind a damage: the intact frames found there (to the end of
// the file, past any further damage), the live messages among them and their bytes.
struct HiddenCounts {
    std::int64_t frames = 0;
    std::int64_t messages = 0;
    std::int64_t bytes = 0;  // 9 + length of each hidden live message
};

struct DamageRecord {
    DamageRecord() = default;
    DamageRecord(std::string path_, std::int32_t segment_, std::int64_t offset_, DamageKind kind_)
        : path(std::move(path_)), segment(segment_), offset(offset_), kind(kind_) {}

    std::string path;
    std::int32_t segment = 0;
    std::int64_t offset = 0;
    DamageKind kind = DamageKind::BadMagic;  // shown by its name and meaning (storage/DamageKind.h)
    std::optional<HiddenCounts> hidden;  // when counted (segments, stats, check)
};

class SurveyReporter : public DamageReporter {
public:
    // A finding of the survey's own, kept like the walk's.
    virtual void reportOwn(const DamageRecord& damage) = 0;
    // Every damage kept so far, the walk's and the survey's own, in the order found.
    virtual const std::vector<DamageRecord>& damages() const noexcept = 0;
    // The survey is over: ends whatever the reporter shows of its progress.
    virtual void finish() = 0;
};

}  // namespace tavorne
