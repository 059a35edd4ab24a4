// tavorne list DIR: the waiting messages in index order, streamed.
#include <cinttypes>
#include <limits>
#include <map>
#include <optional>

#include "ByteText.h"
#include "Commands.h"
#include "ExitCode.h"
#include "GuidText.h"
#include "HeaderReader.h"
#include "JsonRecord.h"
#include "ListRows.h"
#include "MessageSelection.h"
#include "QueueAccess.h"
#include "StrictCheck.h"
#include "TimeText.h"
#include "ToolReporter.h"
#include "UsageError.h"

namespace tavorne::cli {

int runList(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const bool strict = args.has("strict");
    const MessageSelection selection = parseSelection(args);
    const std::string& directory = args.positional()[0];
    if (strict) requireUndamaged(directory, args, console);

    ToolReporter reporter(console, ToolReporter::showFor(args), console.err);
    const auto storage = openQueue(directory, reporter);
    RowPrinter printer(console, *storage, json, timeStyleOf(args));
    if (!args.has("no-header")) printer.header();
    forEachSelected(selection, storage->index(), printer.reader(),
                    [&](std::int32_t position, const IndexEntry& entry, const FrameHeaders& headers) {
                        const std::string_view problem = printer.row(position, entry, headers);
                        if (problem.empty()) return;
                        reporter.reportOwn(DamageRecord{storage->segmentPath(entry.segment), entry.segment,
                                                        entry.offset, std::string(problem)});
                        if (strict) {
                            std::fflush(console.out);
                            throw CommandFailure(kExitDamage,
                                                 "message " + std::to_string(position) + " cannot be read back");
                        }
                    });
    return kExitOk;
}

}  // namespace tavorne::cli
