/*
 * Folds the survey's per-segment results into one CheckReport and turns that report into JSON
 * records. checkReportOf does all the counting and tests the files for writing; the record
 * functions only read the finished report. checkJsonLines joins the records into one text with the
 * summary last.
 */
#include "CheckReport.h"

#include <set>

#include "RecoverOutput.h"

namespace tavorne::cli {

CheckReport checkReportOf(const std::string& directory, const std::vector<SegmentSummary>& segments,
                          std::int64_t damages) {
    CheckReport report;
    report.directory = directory;
    report.incomplete = isRecoverStaging(directory);
    // A set, because one file may have several damages but must count once in damagedFiles.
    std::set<std::string> damagedFiles;
    for (const SegmentSummary& s : segments) {
        report.frames += s.liveFrames + s.removedFrames;
        report.hidden.frames += s.hidden.frames;
        report.hidden.messages += s.hidden.messages;
        report.hidden.bytes += s.hidden.bytes;
        for (const DamageRecord& d : s.damages) {
            damagedFiles.insert(d.path);
            report.damageRecords.push_back(d);
        }
    }
    // The caller's number is kept as it is; it is not recounted from damageRecords, and "clean" in
    // checkJson depends on it.
    report.damages = damages;
    report.files = static_cast<std::int64_t>(segments.size());
    report.damagedFiles = static_cast<std::int64_t>(damagedFiles.size());
    std::vector<ListedSegment> listed;
    for (const SegmentSummary& s : segments) listed.push_back(s.segment);
    // On Windows a file may be refused for writing by the program that holds it (one that
    // does not share writing) rather than by its permissions: told apart.
    report.unwritable = unwritableSegments(listed);
    // The conditional yields the counter itself, so each file raises exactly one of the two and
    // together they equal unwritable.size().
    for (const UnwritableSegment& u : report.unwritable) ++(u.notShared ? report.notShared : report.notWritable);
    return report;
}

JsonRecord accessJson(const UnwritableSegment& u) {
    JsonRecord r("access");
    r.add("file", u.segment.path)
        .add("segment", std::int64_t{u.segment.number})
        .add("kind", u.notShared ? "not-shared" : "not-writable");
    return r;
}

JsonRecord checkJson(const CheckReport& report) {
    JsonRecord r("check");
    // "clean" is the same condition under which runCheck returns kExitOk; files that are not
    // writable or not shared leave it true.
    r.add("files", report.files)
        .add("frames", report.frames)
        .add("damages", report.damages)
        .add("damaged_files", report.damagedFiles)
        .addBool("clean", report.damages == 0 && !report.incomplete)
        .addBool("incomplete", report.incomplete)
        .add("hidden_frames", report.hidden.frames)
        .add("hidden_messages", report.hidden.messages)
        .add("hidden_bytes", report.hidden.bytes)
        .add("not_writable", report.notWritable)
        .add("not_shared", report.notShared);
    return r;
}

JsonRecord incompleteJson(const CheckReport& report) {
    JsonRecord r("incomplete");
    r.add("directory", report.directory);
    return r;
}

std::string checkJsonLines(const CheckReport& report) {
    std::string lines;
    for (const DamageRecord& d : report.damageRecords) lines += damageJson(d).line();
    for (const UnwritableSegment& u : report.unwritable) lines += accessJson(u).line();
    if (report.incomplete) lines += incompleteJson(report).line();
    lines += checkJson(report).line();
    return lines;
}

}  // namespace tavorne::cli
