// tavorne list DIR: the waiting messages in index order, streamed.
#include <charconv>
#include <optional>

#include "Commands.h"
#include "ExitCode.h"
#include "inspect/HeaderReader.h"
#include "ListRows.h"
#include "MessageSelection.h"
#include "Progress.h"
#include "QueueAccess.h"
#include "QueueFollower.h"
#include "StrictCheck.h"
#include "TimeText.h"
#include "ToolReporter.h"
#include "UsageError.h"
#include "WriteAccess.h"

namespace tavorne::cli {

namespace {

// How often list --follow looks at the files when nothing notifies it of a change.
constexpr std::int64_t kDefaultInterval = 1000;

// --interval SECONDS (a decimal number from 0.01 to 3600) in milliseconds: polling at
// that interval instead of waiting for change notifications. Only with --follow.
std::optional<std::int64_t> followInterval(const Arguments& args) {
    const auto text = args.value("interval");
    if (!text) return std::nullopt;
    if (!args.has("follow")) throw UsageError("--interval needs --follow");
    double seconds = 0;
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (ec != std::errc() || ptr != text->data() + text->size() || !(seconds >= 0.01 && seconds <= 3600)) {
        throw UsageError("--interval must be a number of seconds from 0.01 to 3600, not '" + *text + "'");
    }
    return static_cast<std::int64_t>(seconds * 1000 + 0.5);
}

}  // namespace

int runList(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const bool strict = args.has("strict");
    const MessageSelection selection = parseSelection(args);
    const std::string& directory = args.positional()[0];
    const std::optional<std::int64_t> interval = followInterval(args);
    if (strict) requireUndamaged(directory, args, console);

    ToolReporter reporter(console, ToolReporter::showFor(args), console.err);
    const auto storage = openQueue(directory, reporter);
    noteUnwritable(directory, args, console);
    RowPrinter printer(console, *storage, json, timeStyleOf(args));
    printer.setHumanSizes(args.has("human"));
    if (!args.has("no-header")) printer.header();
    // Rows listed so far, on a terminal's error stream while the rows go elsewhere.
    Progress progress(console, "list", "messages", -1, true);
    forEachSelected(selection, storage->index(), printer.reader(),
                    [&](std::int32_t position, const IndexEntry& entry, const RowHeaders& headers) {
                        const std::string_view problem = printer.row(position, entry, headers);
                        progress.advance();
                        if (problem.empty()) return;
                        printer.flush();
                        progress.clear();
                        reporter.reportOwn(DamageRecord{storage->segmentPath(entry.segment), entry.segment,
                                                        entry.offset, *damageKindNamed(problem)});
                        if (strict) {
                            std::fflush(console.out);
                            throw CommandFailure(kExitDamage,
                                                 "message " + std::to_string(position) + " cannot be read back");
                        }
                    },
                    // The first rows go out before the files are walked for the others.
                    ReadPacing{ReadPacing::kOneByOne, [&] {
                                   printer.flush();
                                   std::fflush(console.out);
                               }});
    printer.flush();
    progress.finish();
    if (args.has("follow")) {
        std::fflush(console.out);
        QueueFollower follower(directory, *storage, selection.filter, printer, reporter, ToolReporter::showFor(args),
                               console);
        follower.run(interval.value_or(kDefaultInterval), interval.has_value());
    }
    return kExitOk;
}

}  // namespace tavorne::cli
