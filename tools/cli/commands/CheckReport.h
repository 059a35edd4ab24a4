// What `tavorne check` reports of a surveyed queue (and the web view's check page):
// the damages with what hides behind them, the files this user may not write, and the
// summary; with their JSON records as check --json writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JsonRecord.h"
#include "inspect/SegmentSurvey.h"
#include "ToolReporter.h"
#include "WriteAccess.h"

namespace tavorne::cli {

struct CheckReport {
    std::vector<DamageRecord> damageRecords;  // in file order, with what they hide
    std::vector<UnwritableSegment> unwritable;  // files a host could not open for writing, and why
    std::int64_t notWritable = 0;  // of those, refused by their permissions
    std::int64_t notShared = 0;    // of those, held by another program without sharing writing
    std::int64_t files = 0;
    std::int64_t frames = 0;
    std::int64_t damages = 0;  // every finding of the survey
    std::int64_t damagedFiles = 0;
    HiddenCounts hidden;
    // The directory is the staging directory of a recover that did not finish: its copy
    // is not whole, whatever its files say.
    std::string directory;
    bool incomplete = false;
};

// The report of `directory`, whose `segments` were surveyed with a reporter that found
// `damages` findings.
CheckReport checkReportOf(const std::string& directory, const std::vector<SegmentSummary>& segments,
                          std::int64_t damages);

// The "access" record of a file a host could not open for writing.
JsonRecord accessJson(const UnwritableSegment& segment);
// The "check" record: the summary.
JsonRecord checkJson(const CheckReport& report);
// The "incomplete" record of a recover's staging directory.
JsonRecord incompleteJson(const CheckReport& report);
// Every record of check --json in order: "damage", "access", "incomplete", then "check".
std::string checkJsonLines(const CheckReport& report);

}  // namespace tavorne::cli
