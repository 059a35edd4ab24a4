/*
 * Runs the survey only for its findings and turns one or more of them into a CommandFailure.
 * Returning normally means that the survey reported no damage, and the caller may then start its
 * output.
 */
#include "StrictCheck.h"

#include "QueueAccess.h"
#include "inspect/SegmentSurvey.h"
#include "ToolReporter.h"
#include "UsageError.h"

namespace tavorne::cli {

void requireUndamaged(const std::string& directory, const Arguments& args, Console& console) {
    requireQueueDirectory(directory);
    ToolReporter reporter(console, ToolReporter::showFor(args), console.err);
    // The returned summaries are not needed; the reporter collects the damages while the survey
    // runs, so the count is taken afterwards.
    surveyQueue(directory, reporter);
    const std::size_t damages = reporter.damages().size();
    if (damages > 0) {
        throw CommandFailure(kExitDamage, "the queue is damaged (" + std::to_string(damages) +
                                              " finding(s), as 'tavorne check' reports them); --strict prints nothing");
    }
}

}  // namespace tavorne::cli
