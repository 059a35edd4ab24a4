// The table of commands with their help texts.
#include "Commands.h"

#include "MessageSelection.h"

namespace tavorne::cli {

namespace {

// These texts are printed as they stand, by fwrite with the view's size, so a '%' needs no
// doubling and the last line must bring its own "\n". The literals last as long as the program,
// which lets the command table hold plain views of them. Of the options described here, the table
// row for list adds only strict, no-header, follow, interval and human; the filters and paging
// have to come from selectionOptions(). The two sample times are one instant for a local zone two
// hours ahead of UTC: 12:00Z is 14:00 there.
constexpr std::string_view kListHelp =
    "usage: tavorne list DIR [--from N | --tail K] [--limit K] [--reverse]\n"
    "                        [--priority P] [--id GUID] [--since T] [--until T]\n"
    "                        [--label GLOB] [--body-contains TEXT] [--strict] [--no-header]\n"
    "                        [--follow [--interval SECONDS]] [--human] [--json]\n"
    "\n"
    "Lists the waiting messages of the queue in DIR in index order (higher priority\n"
    "first, arrival order within one priority), one line each: position, priority,\n"
    "first id, second id, time, body length, label, segment file, offset.\n"
    "The position is the n that TavPeek takes for the message. Output streams.\n"
    "\n"
    "  --from N       start at position N (going down with --reverse)\n"
    "  --limit K      print at most K messages\n"
    "  --tail K       only the last K of the rows the other options would print\n"
    "  --reverse      from the last position down\n"
    "  --priority P   only messages of priority P (-128 to 127)\n"
    "  --id GUID      only messages whose first or second id is GUID\n"
    "  --since T      only messages of time T or later; T is ISO 8601 with Z or an\n"
    "                 offset (2024-05-01T12:00:00Z), the compact local form\n"
    "                 (20240501140000; UTC with --utc) or @SECONDS\n"
    "  --until T      only messages of time T or earlier\n"
    "  --label GLOB   only labels that match the shell pattern (*, ?, [a-z])\n"
    "  --body-contains TEXT\n"
    "                 only messages whose body holds TEXT (reads the bodies)\n"
    "  --strict       fail (exit 1), before printing anything, when check would\n"
    "                 find damage\n"
    "  --no-header    no column titles\n"
    "  --human        body lengths as KiB, MiB, GiB (one decimal)\n"
    "  -f, --follow   after the listing, print messages as they are written, until\n"
    "                 interrupted (their position shows as +N: not yet indexed)\n"
    "  --interval S   with --follow: look every S seconds instead of waiting for\n"
    "                 change notifications\n"
    "  --json         one \"message\" record per line\n"
    "\n"
    "Filters combine and apply before paging. A message that cannot be read back is\n"
    "marked \"unreadable: KIND\" at the end of its row. Labels are cut to their\n"
    "column with an ellipsis (the JSON records hold them whole). Damage found while\n"
    "opening goes to standard error, with file and offset.\n";

// Both arguments are required: "tavorne show DIR" alone ends in "missing the position N", built
// from the names in the table row. N arrives at runShow as text, and "-1" arrives too, since the
// parser counts a negative number as an argument. The parser also passes on any word after
// --format, so a new format needs a change here and in runShow, not in the table row.
constexpr std::string_view kShowHelp =
    "usage: tavorne show DIR N [--format hex|text|base64|raw] [--strict] [--json]\n"
    "\n"
    "Shows every header field of the message at position N, read as TavPeek reads it:\n"
    "ids in the library's text form, the time as text and as the stored number,\n"
    "byte17 and int38, the frame header, and the body (hex dump by default).\n"
    "\n"
    "  --format F     body as a hex dump with offsets (hex), as text with escapes for\n"
    "                 other bytes (text), as base64, or as the raw bytes (raw)\n"
    "  --strict       fail (exit 1), before printing anything, when check would\n"
    "                 find damage\n"
    "  --json         one \"message\" record with the body in base64\n"
    "\n"
    "Exit status 4 when there is no message at position N, 1 when its frame cannot be\n"
    "read back.\n";

// The output shares console.out with every other command, so runTool flushes it and checks for
// write errors after runBody returns. A body cut short by a failed write therefore ends with
// status 5, even if the command itself returned 0.
constexpr std::string_view kBodyHelp =
    "usage: tavorne body DIR N [--strict] [--json]\n"
    "\n"
    "Writes the raw body bytes of the message at position N to standard output, for\n"
    "piping. Nothing else is written there.\n"
    "\n"
    "  --strict       fail (exit 1), before writing anything, when check would find damage\n"
    "  --json         one \"body\" record with the body in base64\n";

// The table row holds only human, and json comes from the options that runCommand adds. An option
// of a neighbouring command is not ignored here: "segments DIR --strict" ends with "unknown option
// '--strict'" and status 2.
constexpr std::string_view kSegmentsHelp =
    "usage: tavorne segments DIR [--human] [--json]\n"
    "\n"
    "One row per segment file, in the order the queue is scanned: number, listed name,\n"
    "size, live and removed frames, time of the first and last live frame, the live\n"
    "messages hidden behind damage, and the damage found in it (kind@offset), if any.\n"
    "\n"
    "  --human        sizes as KiB, MiB, GiB (one decimal)\n"
    "  --json         one \"segment\" record per file\n";

// The -q shown here is the common quiet option that runCommand adds, not one of the row's own, so
// it must not be added to the row as well. Scripts rely on the two statuses at the end: they are
// kExitOk and kExitDamage, and runTool hands them on unchanged unless the output could not be
// written, which gives 5 instead.
constexpr std::string_view kCheckHelp =
    "usage: tavorne check DIR [-q] [--human] [--json]\n"
    "\n"
    "Walks every segment file as the scan does, proves that every indexed message can\n"
    "be read back as hosts read it, and reports each damage on standard output with\n"
    "file name, offset and kind, and what hosts do not see behind it: the intact\n"
    "frames found there, the live messages among them and their bytes (tavorne\n"
    "recover writes them out). Then a summary.\n"
    "\n"
    "  -q, --quiet    print nothing; the exit status tells\n"
    "  --human        byte counts as KiB, MiB, GiB (one decimal)\n"
    "  --json         one \"damage\" record per finding, then one \"check\" record\n"
    "\n"
    "Exit status 0 for a clean queue, 1 when damage was found.\n";

// The first argument is a segment file, not the queue directory that the other commands take, and
// the names in the table row say so in messages. The parser only makes sure that --bytes has a
// value: "--bytes" as the last word fails with "needs a value", while the limit of 65536 is not
// known to it. Keep the numbers here in step with runFrame.
constexpr std::string_view kFrameHelp =
    "usage: tavorne frame FILE OFFSET [--bytes N] [--json]\n"
    "\n"
    "An annotated dump of the frame at OFFSET (decimal or 0x hexadecimal) of a segment\n"
    "file: the frame header and message header fields with their raw bytes, and the\n"
    "first body bytes. Works on damaged frames: missing parts are marked as such.\n"
    "\n"
    "  --bytes N      body bytes to dump (default 64, at most 65536)\n"
    "  --json         one \"frame\" record\n";

// The "|" between --json and --format is not enforced by the parser: it records "json" as a flag
// and "format" with its text under separate keys, so runStats sees both when both are given.
// Repeating --format is no error either; of "--format text --format json" the later one, json, is
// kept.
constexpr std::string_view kStatsHelp =
    "usage: tavorne stats DIR [--strict] [--human] [--json | --format text|json|openmetrics]\n"
    "\n"
    "Messages in all, per priority and per segment; bytes; removed frames; the oldest\n"
    "and newest message time; the number of damages and the messages hidden behind them.\n"
    "\n"
    "  --strict       fail (exit 1), before printing anything, when check would\n"
    "                 find damage\n"
    "  --human        byte counts as KiB, MiB, GiB (one decimal)\n"
    "  --json         one \"stats\" record, then \"priority\" and \"segment_stats\" records\n"
    "  --format F     text (the default), json (as --json) or openmetrics: the figures\n"
    "                 as Prometheus/OpenMetrics text, tavorne_* metrics labelled with\n"
    "                 the queue directory, ending with \"# EOF\" (for a textfile\n"
    "                 collector or any scraper; the metric names are a stable set)\n";

// Verbose, with its short form v, is in the table row, while quiet is a common option; the parser
// accepts the two together and leaves the choice to the command. The statuses listed leave out a
// run stopped by SIGINT or SIGTERM: runTool then returns kExitInterrupted (130), and runMain ends
// the process by that signal instead of returning the number. A change to the statuses here has to
// agree with ExitCode.
constexpr std::string_view kRecoverHelp =
    "usage: tavorne recover DIR OUT [--drop-removed] [-v | -q] [--json]\n"
    "\n"
    "Writes a new queue directory OUT in which hosts see every intact message of DIR,\n"
    "those hidden behind damage included, in the order they would see them if the\n"
    "damage were not there: the same segment numbers, frames copied byte for byte in\n"
    "file order, damaged regions and frames that cannot be read back left out. DIR is\n"
    "only read. OUT must not exist (its parent must), or be an empty directory, and\n"
    "must not lie inside DIR. The copy is built in .NAME.recover-incomplete beside OUT\n"
    "and renamed to OUT only when every file is on the disk: OUT is whole or absent.\n"
    "An interruption (SIGINT, SIGTERM, an error) removes the staging directory; one\n"
    "left by a crash is called incomplete by check.\n"
    "\n"
    "Prints a summary: what was kept, what was left out, and where OUT is.\n"
    "\n"
    "  --drop-removed  leave removed frames out as well\n"
    "  -v, --verbose   also a line per region kept or left out (file, offset, bytes)\n"
    "  -q, --quiet     print nothing but errors\n"
    "  --json          one \"kept\" or \"left_out\" record per region, then one\n"
    "                  \"recover\" record\n"
    "\n"
    "Exit status 0 when everything was recovered, 1 when damaged bytes were left out,\n"
    "3 when DIR cannot be read, 5 when OUT cannot be used or written.\n";

// "As for list" holds because both table rows are built by withSelection, so a filter added to
// selectionOptions() is accepted by both commands at once. The usage lines here and in kListHelp
// are separate text and need the same change by hand. Options that belong to list alone, such as
// --follow or --human, are refused here as unknown.
constexpr std::string_view kExportHelp =
    "usage: tavorne export DIR OUT [--from N | --tail K] [--limit K] [--reverse]\n"
    "                      [--priority P] [--id GUID] [--since T] [--until T] [--label GLOB]\n"
    "                      [--body-contains TEXT] [--strict] [--json]\n"
    "\n"
    "Writes the body of each selected message, as hosts read it, to its own file in\n"
    "OUT, named POSITION-FIRSTID.body (\"00000003-09080706-0b0a-0d0c-0f0e-101112131415.body\"),\n"
    "and a manifest.jsonl with the message's list record and its \"body_file\". One scan\n"
    "of the queue for the whole export. OUT is created when missing; it must be empty\n"
    "and must not lie inside DIR: nothing is ever written into the queue directory.\n"
    "Selection options as for list.\n"
    "\n"
    "  --strict       fail (exit 1) before writing anything when check would find damage\n"
    "  --json         one \"export\" record as the summary\n"
    "\n"
    "Exit status 1 when a selected message cannot be read back (its record in the\n"
    "manifest has \"body_file\": null), 2 for an OUT that is not empty or inside DIR.\n";

// Addresses pass through the parser unharmed in either form, because it splits a word only at the
// first '=' and leaves colons alone: "--listen=[::1]:8470" gives the name "listen" and the value
// "[::1]:8470". The port is likewise kept as text, so "--port 0" is a given value "0" and differs
// from no --port at all, for which value() returns nullopt.
constexpr std::string_view kServeHelp =
    "usage: tavorne serve DIR [--listen ADDR:PORT] [--port P] [--allow-remote] [--poll]\n"
    "\n"
    "Serves a read-only web view of the queue in DIR: an overview with charts, the\n"
    "list with list's selection, each message, the check, and the --json records\n"
    "under /api/ (see tavorne(1)). Prints the address, then answers until\n"
    "interrupted (exit status 0). Listens on 127.0.0.1:8470 by default.\n"
    "\n"
    "  --listen A:P   the address and port to listen on (IPv4, [IPv6] or localhost)\n"
    "  --port P       the port (0: any free port; the address printed tells it)\n"
    "  --allow-remote listen on an address other than the loopback; every request\n"
    "                 then needs the random token printed at start, as the header\n"
    "                 'Authorization: Bearer TOKEN' or the query parameter token=TOKEN\n"
    "  --poll         look at the files every second instead of waiting for change\n"
    "                 notifications\n"
    "\n"
    "Never writes to DIR. An address off the loopback without --allow-remote is a\n"
    "usage error (exit status 2).\n";

// The command's own options after those of MessageSelection.
std::vector<OptionSpec> withSelection(std::vector<OptionSpec> own) {
    std::vector<OptionSpec> all = selectionOptions();
    // The order matters only if a name occurs twice: the parser takes the first match, so a
    // selection option would hide an own option with the same long or short name. Pick names for
    // own options that selectionOptions() does not use.
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

}  // namespace

// Built on the first call and never changed afterwards, so references and pointers into it, such
// as the one findCommand returns, stay valid while the tool runs. If building it throws, for
// example for lack of memory, nothing is kept and the next call tries again.
const std::vector<Command>& commands() {
    // Each row follows the field order of Command, and each option reads long name, short name (0
    // for none), takes a value. The json, quiet, utc, time-format and help options are left out
    // because runCommand appends them to every command. The number of positional names is also the
    // number of arguments required, so adding a name changes what the command accepts, and the
    // wording has to fit after "missing ". The rows appear in the overview in this order.
    static const std::vector<Command> table = {
        {"list", "the waiting messages in index order", kListHelp,
         withSelection({{"strict", 0, false}, {"no-header", 0, false}, {"follow", 'f', false}, {"interval", 0, true},
                        {"human", 0, false}}),
         {"the queue directory DIR"}, runList},
        {"show", "every header field and the body of the n-th message", kShowHelp,
         {{"format", 0, true}, {"strict", 0, false}},
         {"the queue directory DIR", "the position N"}, runShow},
        {"body", "the raw body of the n-th message on standard output", kBodyHelp,
         {{"strict", 0, false}},
         {"the queue directory DIR", "the position N"}, runBody},
        {"segments", "one row per segment file", kSegmentsHelp, {{"human", 0, false}}, {"the queue directory DIR"},
         runSegments},
        {"check", "report every damage; exit 1 when there is any", kCheckHelp,
         {{"human", 0, false}}, {"the queue directory DIR"}, runCheck},
        {"frame", "annotated hex dump of one frame of a segment file", kFrameHelp,
         {{"bytes", 0, true}}, {"the segment file FILE", "the OFFSET"}, runFrame},
        {"export", "the selected messages' bodies as files, with a manifest", kExportHelp,
         withSelection({{"strict", 0, false}}), {"the queue directory DIR", "the output directory OUT"}, runExport},
        {"stats", "counts per priority and segment, bytes, times", kStatsHelp,
         {{"strict", 0, false}, {"human", 0, false}, {"format", 0, true}}, {"the queue directory DIR"}, runStats},
        {"recover", "write a clean copy of the queue with what damage hides", kRecoverHelp,
         {{"drop-removed", 0, false}, {"verbose", 'v', false}}, {"the queue directory DIR", "the output directory OUT"},
         runRecover},
        {"serve", "a read-only web view of the queue, on the loopback", kServeHelp,
         {{"listen", 0, true}, {"port", 0, true}, {"allow-remote", 0, false}, {"poll", 0, false}},
         {"the queue directory DIR"}, runServe},
    };
    return table;
}

}  // namespace tavorne::cli
