// tavorne-sample-queue: writes a queue for trying the tavorne tool.
//
//   tavorne-sample-queue DIR                     the small sample queue
//   tavorne-sample-queue --messages N [--segments K] [--body-size MIN:MAX]
//                        [--priorities LO:HI] [--removed FRACTION] [--seed S]
//                        [--append] [--human] DIR
//
// DIR is created when missing and must not hold any file yet, unless --append adds
// segment files after its last one. A bad command line exits 2 before anything is
// written.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "support/PathEncoding.h"
#include "support/ProgramArguments.h"
#include "support/Terminal.h"
#include "Arguments.h"
#include "HumanSize.h"
#include "UsageError.h"
#include "writer/SegmentWriter.h"
#include "writer/GeneratedQueue.h"
#include "writer/SampleQueue.h"

namespace {

using tavorne::cli::parseNumber;
using tavorne::cli::UsageError;

// --help prints this with fputs, so a percent sign needs no doubling. The defaults it names are
// plain text: when an option is missing, run leaves the matching member of QueueShape at its own
// initial value, so a default changed there has to be changed here too. The same goes for the
// counts of the small sample queue, which come from writeSampleQueue.
constexpr const char* kUsage =
    "usage: tavorne-sample-queue DIR\n"
    "       tavorne-sample-queue --messages N [--segments K] [--body-size MIN:MAX]\n"
    "                            [--priorities LO:HI] [--removed FRACTION] [--seed S]\n"
    "                            [--append] [--human] DIR\n"
    "\n"
    "Writes a queue into DIR (created when missing; it must not hold any file yet,\n"
    "unless --append).\n"
    "Without options: the small sample queue (4 segment files, 12 waiting messages, one\n"
    "removed frame, one damaged file). With --messages: N messages, written fast.\n"
    "\n"
    "  --messages N         messages to write, removed ones included\n"
    "  --segments K         spread them evenly over K segment files (default 1)\n"
    "  --body-size MIN:MAX  body sizes in bytes, drawn evenly (default 0:256)\n"
    "  --priorities LO:HI   priorities, drawn evenly (default 0:9)\n"
    "  --removed FRACTION   this fraction of the messages is flagged removed (default 0)\n"
    "  --seed S             the same seed and options give the same files (default 1)\n"
    "  --append             add to the queue in DIR: the new segment files are numbered\n"
    "                       after its last one (their ids differ from the first files')\n"
    "  --human              the summary's size as KiB, MiB, GiB\n"
    "  -h, --help           this text\n"
    "\n"
    "Message i has the time 2024-05-01 12:00:00 UTC plus i seconds, random ids, a label\n"
    "from a small set and random body bytes.\n"
    "Exit status: 0 written, 1 a file could not be written, 2 usage.\n";

// Both ends must lie within min and max, and `what` names the option in each error. Equal ends are
// accepted: 64:64 gives the pair 64 and 64, a range of one value.
std::pair<std::int64_t, std::int64_t> parseRange(const std::string& text, std::int64_t min, std::int64_t max,
                                                 const std::string& what) {
    // The search starts at index 1, so the low part has at least one character and ":9" is refused
    // here as having no colon. A leading minus sign is no obstacle: "-5:5" splits at index 2 into
    // -5 and 5.
    const std::size_t colon = text.find(':', 1);
    if (colon == std::string::npos) throw UsageError(what + " must be two numbers LOW:HIGH, not '" + text + "'");
    const std::int64_t low = parseNumber(text.substr(0, colon), min, max, what + " (low)");
    const std::int64_t high = parseNumber(text.substr(colon + 1), min, max, what + " (high)");
    if (low > high) throw UsageError(what + " must not go down, not '" + text + "'");
    return {low, high};
}

// The largest segment number among DIR's "*.q" names that start with a digit (the run of
// digits before the last "." read as the queue reads it), 0 when there is none.
std::int64_t lastSegmentNumber(const std::filesystem::path& dir) {
    // Stays 0 for a missing directory, which --append allows: when opening fails, the error goes
    // to ec and the iterator is already at its end, so the loop does not run.
    std::int64_t last = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string file = tavorne::narrowPath(entry.path().filename());
        // The shortest name that counts is one digit and ".q". The size test has to come first,
        // because size() - 2 would wrap round on a one-character name.
        if (file.size() < 3 || file.compare(file.size() - 2, 2, ".q") != 0 || file[0] < '0' || file[0] > '9') continue;
        std::int64_t number = 0;
        // "00000012.q" gives 12. Reading ends at the first character that is not a digit, or once
        // the number has passed INT32_MAX, so a long run of digits cannot overflow the 64-bit
        // value.
        for (std::size_t i = 0; i < file.size() && file[i] >= '0' && file[i] <= '9' && number <= INT32_MAX; ++i) {
            number = number * 10 + (file[i] - '0');
        }
        // A number past INT32_MAX is passed over, not capped: "9999999999.q" leaves `last` as it
        // was.
        if (number <= INT32_MAX && number > last) last = number;
    }
    return last;
}

double parseFraction(const std::string& text) {
    double value = -1;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end pointer is checked as
    // well: "0.25" passes and "0.5x" does not. The range test is a negated "inside" test because
    // NaN fails every comparison and is refused this way.
    if (ec != std::errc() || ptr != text.data() + text.size() || !(value >= 0.0 && value <= 1.0)) {
        throw UsageError("--removed must be a fraction from 0 to 1, not '" + text + "'");
    }
    return value;
}

// Works in the order parse, check, look at DIR, write. Each return of 2 and each UsageError comes
// before create_directories, so a refused command leaves the disk as it was. A UsageError passes
// through to main, while a failure during writing is caught here and gives 1.
int run(const std::vector<std::string>& words) {
    const std::vector<tavorne::cli::OptionSpec> options = {
        {"messages", 0, true}, {"segments", 0, true}, {"body-size", 0, true}, {"priorities", 0, true},
        {"removed", 0, true},  {"seed", 0, true},     {"help", 'h', false}, {"append", 0, false},
        {"human", 0, false},
    };
    const auto args = tavorne::cli::Arguments::parse(words, options, {"the queue directory DIR"});
    if (args.has("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool generated = args.has("messages");
    tavorne::writer::QueueShape shape;
    if (generated) {
        // The 1 is a 64-bit value because an int cannot be shifted by 40. 0 is accepted and asks
        // for a queue without messages.
        shape.messages = parseNumber(*args.value("messages"), 0, std::int64_t{1} << 40, "--messages");
        if (const auto k = args.value("segments")) {
            shape.segments = static_cast<std::int32_t>(parseNumber(*k, 1, 100000, "--segments"));
        }
        if (const auto b = args.value("body-size")) {
            const auto [low, high] = parseRange(*b, 0, 1 << 30, "--body-size");
            // Narrowing keeps the value, since the upper bound 1 << 30 fits in 32 bits.
            shape.bodyMin = static_cast<std::int32_t>(low);
            shape.bodyMax = static_cast<std::int32_t>(high);
        }
        if (const auto p = args.value("priorities")) {
            const auto [low, high] = parseRange(*p, -128, 127, "--priorities");
            shape.priorityLow = static_cast<std::int32_t>(low);
            shape.priorityHigh = static_cast<std::int32_t>(high);
        }
        if (const auto r = args.value("removed")) shape.removedFraction = parseFraction(*r);
        if (const auto s = args.value("seed")) {
            shape.seed = static_cast<std::uint64_t>(parseNumber(*s, 0, INT64_MAX, "--seed"));
        }
        // This tests the options against each other, after each has passed its own range.
        if (const std::string problem = tavorne::writer::shapeProblem(shape); !problem.empty()) {
            throw UsageError(problem);
        }
    } else {
        // These options would have no effect on the small sample queue, so they are refused. As
        // "append" is among them, the append branch below runs only when a shape has been filled
        // in.
        for (const char* name : {"segments", "body-size", "priorities", "removed", "seed", "append"}) {
            if (args.has(name)) throw UsageError("--" + std::string(name) + " needs --messages");
        }
    }

    namespace fs = std::filesystem;
    const std::string& name = args.positional()[0];
    const fs::path dir = tavorne::filesystemPath(name);
    // With ec the file checks return false on an error and do not throw. A path that exists cannot
    // examine is therefore treated as missing, and create_directories below meets the error and
    // reports it with status 1.
    std::error_code ec;
    const bool append = args.has("append");
    if (append) {
        if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
            std::fprintf(stderr, "tavorne-sample-queue: '%s' is not a directory\n", name.c_str());
            return 2;
        }
        const std::int64_t last = lastSegmentNumber(dir);
        // The next number would no longer fit the 32-bit firstSegment.
        if (last >= INT32_MAX) {
            std::fprintf(stderr, "tavorne-sample-queue: '%s' already has the last segment number\n", name.c_str());
            return 2;
        }
        // With files up to number 4 the new ones start at 5; with none, `last` is 0 and they start
        // at 1. The shape is tested again on the next line because its first number has changed
        // since the earlier test.
        shape.firstSegment = static_cast<std::int32_t>(last + 1);
        if (const std::string problem = tavorne::writer::shapeProblem(shape); !problem.empty()) throw UsageError(problem);
    } else if (fs::exists(dir, ec) && (!fs::is_directory(dir, ec) || !fs::is_empty(dir, ec))) {
        // A directory that cannot be listed ends here too, because is_empty returns false on an
        // error.
        std::fprintf(stderr,
                     "tavorne-sample-queue: '%s' is not an empty directory; give a new or empty one, or --append\n",
                     name.c_str());
        return 2;
    }
    // The test for more than one segment keeps the default of 1 from warning when --messages is 0.
    // With 8 segments and 5 messages the warning names 5 files, and the run goes on.
    if (generated && shape.segments > 1 && shape.segments > shape.messages) {
        const long long files = shape.messages > 0 ? shape.messages : 1;
        std::fprintf(stderr,
                     "tavorne-sample-queue: warning: --segments %d is more than the %lld message(s): %lld segment "
                     "file(s) written, one message in each\n",
                     shape.segments, static_cast<long long>(shape.messages), files);
    }
    const bool human = args.has("human");
    try {
        fs::create_directories(dir);
        if (generated) {
            const auto written = tavorne::writer::writeGeneratedQueue(shape, dir);
            const std::string size =
                human ? tavorne::cli::humanBytes(written.bytes) : std::to_string(written.bytes) + " bytes";
            const std::string files =
                append ? " (" + tavorne::writer::segmentFileName(shape.firstSegment) + " on)" : std::string();
            // written.messages includes the removed ones, so waiting is the difference: 100
            // messages with 10 removed leave 90.
            std::printf("queue written to %s: %d segment files%s, %lld messages (%lld waiting, %lld removed), %s\n",
                        name.c_str(), written.segments, files.c_str(), static_cast<long long>(written.messages),
                        static_cast<long long>(written.messages - written.removed),
                        static_cast<long long>(written.removed), size.c_str());
        } else {
            const auto written = tavorne::writer::writeSampleQueue(dir);
            std::printf("sample queue written to %s: %d segment files, %d waiting messages, %d removed frame,\n"
                        "1 damaged file (00000004.q: wrong magic at offset %zu)\n",
                        name.c_str(), written.segments, written.waiting, written.removed, written.damagedOffset);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavorne-sample-queue: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "\n" line ends on every platform, as the tool writes them.
    // Paths in UTF-8, from the UTF-16 command line on Windows, as the tool takes them.
    tavorne::useUntranslatedLineEnds();
    // The path setup comes before programArguments and before run turns DIR into a path.
    tavorne::useUtf8Paths();
    tavorne::showUtf8OnConsole();
    // UsageError has its own handler ahead of the general one, so it gets status 2 and the hint at
    // --help.
    try {
        return run(tavorne::programArguments(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavorne-sample-queue: %s (see 'tavorne-sample-queue --help')\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavorne-sample-queue: %s\n", e.what());
        return 1;
    }
}
