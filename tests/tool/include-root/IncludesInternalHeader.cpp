// A tool source that includes a header internal to the storage directly, after an
// inspection header that includes it too (and so may). The tool's include root refuses it: this compile fails with
// "storage/SegmentReader.h is internal to the library"
// (tool_include_root.IncludesInternalHeader).
#include "inspect/SegmentSurvey.h"
#include "storage/SegmentReader.h"

namespace tavorne::cli {

std::int64_t includeRootInternalCheck(const SegmentReader::View& view) { return view.size; }

}  // namespace tavorne::cli
