// The exit statuses of the tavorne tool; documented in docs/tavorne.md and the manual.
#pragma once

namespace tavorne::cli {

enum ExitCode : int {
    kExitOk = 0,              // done; for check: the queue is clean
    kExitDamage = 1,          // damage found (check), or --strict met damage
    kExitUsage = 2,           // bad command line
    kExitQueueUnreadable = 3, // queue directory (or frame file) missing or unreadable
    kExitNoMessage = 4,       // no message at that position
    kExitInternal = 5,        // internal error (out of memory, unexpected failure)
    // recover stopped by SIGINT or SIGTERM after removing what it had written; the
    // tool's main then ends by that signal, so this is seen only by in-process callers
    // (and on Windows, as 0xC000013A)
    kExitInterrupted = 130,
};

}  // namespace tavorne::cli
