/*
 * Runs one command line from its words to an exit status. The first word is either a request for
 * help or the version, answered here, or a command name looked up in the table; the remaining
 * words are parsed against that command's options plus the common ones, and its function is
 * called. Afterwards the output is flushed and checked, so a failed write replaces the command's
 * own status. Exceptions from all these steps are turned into a message on the error stream and a
 * status.
 */
#include "Tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "Commands.h"
#include "JsonRecord.h"
#include "UsageError.h"

#ifndef TAVORNE_VERSION
#error "TAVORNE_VERSION must be defined by the build"
#endif

namespace tavorne::cli {

namespace {

constexpr const char* kOverview =
    "usage: tavorne COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "Looks inside a Tavorne message queue directory. Never writes to the queue\n"
    "(recover writes a new directory beside it).\n"
    "\n"
    "commands:\n";

// The options listed have to match those runCommand adds. The three sample times are the same
// instant, written for UTC.
constexpr const char* kOverviewEnd =
    "\n"
    "options of every command:\n"
    "  --json        JSON Lines: one object per row, damage as records of their own\n"
    "  -q, --quiet   no damage notes on standard error (check: print nothing)\n"
    "  --utc         times in UTC instead of local time\n"
    "  --time-format compact|iso|epoch\n"
    "                times as 20240501120000 (default), 2024-05-01T12:00:00Z, 1714564800\n"
    "  -h, --help    help on the command\n"
    "\n"
    "tavorne --version shows the versions of the tool, the library and the JSON field set.\n"
    "\n"
    "exit status: 0 ok, 1 damage found, 2 usage, 3 queue directory missing or unreadable,\n"
    "4 no message at that position, 5 internal or output error.\n"
    "See 'tavorne COMMAND --help' and the manual page tavorne(1).\n";

void printOverview(std::FILE* out) {
    std::fputs(kOverview, out);
    for (const Command& c : commands()) {
        // A string_view need not end in a NUL, so the name is copied and the summary is bounded by
        // its size. Names are padded to ten columns: "list" gets six spaces.
        std::fprintf(out, "  %-10s %.*s\n", std::string(c.name).c_str(), static_cast<int>(c.summary.size()),
                     c.summary.data());
    }
    std::fputs(kOverviewEnd, out);
}

void printVersion(std::FILE* out) {
    std::fprintf(out, "tavorne %s\nlibtavorne %s (built in)\nJSON field set %d\n", TAVORNE_VERSION, TAVORNE_VERSION,
                 kJsonFieldSetVersion);
}

const Command* findCommand(const std::string& name) {
    for (const Command& c : commands()) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

int fail(Console& console, const std::string& where, const std::string& message, int code) {
    // Push out buffered output first, so that on a shared terminal the message follows what the
    // command had already printed.
    std::fflush(console.out);
    std::fprintf(console.err, "tavorne: %s%s\n", where.empty() ? "" : (where + ": ").c_str(), message.c_str());
    return code;
}

// The out-of-memory line, written without allocating.
int failOutOfMemory(Console& console, const char* where) noexcept {
    std::fflush(console.out);
    std::fprintf(console.err, "tavorne: %s%sinternal error: out of memory\n", where, *where != '\0' ? ": " : "");
    return kExitInternal;
}

int runCommand(const Command& command, const std::vector<std::string>& words, Console& console) {
    std::vector<OptionSpec> options = command.options;
    // Added to a copy, as the table is shared and constant. These come last, so an option of the
    // command's own with the same name would win.
    options.push_back({"json", 0, false});
    options.push_back({"quiet", 'q', false});
    options.push_back({"utc", 0, false});
    options.push_back({"time-format", 0, true});
    options.push_back({"help", 'h', false});
    const Arguments args = Arguments::parse(words, options, command.positional);
    // Parsing comes first: "list --help" works without DIR, but an unknown option beside --help is
    // still a usage error.
    if (args.has("help")) {
        std::fwrite(command.help.data(), 1, command.help.size(), console.out);
        return kExitOk;
    }
    return command.run(args, console);
}

}  // namespace

// The handlers inside build strings and can throw themselves; without the outer handler such an
// exception would meet noexcept and end the process.
int runTool(const std::vector<std::string>& args, Console& console) noexcept try {
    std::string where;
    try {
        // An empty command line is a mistake, so the overview goes to the error stream with status
        // 2, unlike --help.
        if (args.empty()) {
            printOverview(console.err);
            return kExitUsage;
        }
        const std::string& first = args[0];
        if (first == "--help" || first == "-h") {
            printOverview(console.out);
            return kExitOk;
        }
        if (first == "--version" || first == "-V") {
            printVersion(console.out);
            return kExitOk;
        }
        if (first == "help") {
            if (args.size() == 1) {
                printOverview(console.out);
                return kExitOk;
            }
            const Command* c = findCommand(args[1]);
            if (c == nullptr) return fail(console, "", "unknown command '" + args[1] + "' (see 'tavorne --help')", kExitUsage);
            std::fwrite(c->help.data(), 1, c->help.size(), console.out);
            return kExitOk;
        }
        const Command* command = findCommand(first);
        if (command == nullptr) {
            // Options before the command also end here: in "tavorne --json list" the command
            // looked up is "--json".
            return fail(console, "", "unknown command '" + first + "' (see 'tavorne --help')", kExitUsage);
        }
        where = first;
        errno = 0;
        int code = runCommand(*command, std::vector<std::string>(args.begin() + 1, args.end()), console);
        // Why a write failed: the flush's own error, else the last one of the command's
        // writes (a write that failed left it in errno).
        const int before = errno;
        errno = 0;
        const bool flushed = std::fflush(console.out) == 0;
        const int why = errno != 0 ? errno : before;
        // The stream remembers an earlier failed write even when this last flush succeeds, so both
        // are tested.
        if (!flushed || std::ferror(console.out)) {
            const std::string reason = why != 0 ? std::string(": ") + std::strerror(why) : std::string();
            return fail(console, where, "cannot write the output" + reason, kExitInternal);
        }
        return code;
    } catch (const UsageError& e) {
        return fail(console, where, std::string(e.what()) + " (see 'tavorne " + where + " --help')", kExitUsage);
    } catch (const CommandFailure& e) {
        return fail(console, where, e.what(), e.code());
    } catch (const std::bad_alloc&) {
        return failOutOfMemory(console, where.c_str());
    } catch (const std::exception& e) {
        // Must stay below the handlers above, whose types all derive from std::exception and would
        // otherwise lose their own statuses.
        return fail(console, where, std::string("internal error: ") + e.what(), kExitInternal);
    } catch (...) {
        return fail(console, where, "internal error", kExitInternal);
    }
} catch (...) {
    // A handler above ran out of memory while it built its message.
    return failOutOfMemory(console, "");
}

}  // namespace tavorne::cli
