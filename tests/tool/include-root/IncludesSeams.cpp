// A tool source that includes what the tool's include root shows: an inspection header,
// storage seams and a tool header, each of which includes internal headers in turn. It
// compiles (tool_include_root.IncludesSeams).
#include "ToolReporter.h"
#include "inspect/SegmentSurvey.h"
#include "storage/FrameReader.h"
#include "storage/QStorage.h"

namespace tavorne::cli {

// The survey's summary holds the walk's segment, through the seams.
std::int32_t includeRootSeamsCheck(const SegmentSummary& summary) { return summary.segment.number; }

}  // namespace tavorne::cli
