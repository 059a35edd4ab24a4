// tavorne serve DIR: a read-only web view of the queue (WebServer.h).
#include "Commands.h"
#include "ExitCode.h"
#include "QueueAccess.h"
#include "TimeText.h"
#include "UsageError.h"
#include "WebServer.h"

namespace tavorne::cli {

// Gathers the arguments into ServeOptions and hands them to serveQueue, whose result becomes the
// exit status. Without TAVORNE_WEB_VIEW the options and the directory are still looked at first,
// and then the command fails with kExitUsage.
int runServe(const Arguments& args, Console& console) {
    serve::ServeOptions options;
    options.directory = args.positional()[0];
    options.address = serve::listenAddressOf(args);
    options.requireToken = args.has("allow-remote");
    options.poll = args.has("poll");
    options.times = timeStyleOf(args);
    requireQueueDirectory(options.directory);
#if defined(TAVORNE_WEB_VIEW)
    return serve::serveQueue(options, console);
#else
    (void)console;
    throw CommandFailure(kExitUsage, "this build of tavorne has no web server (it was built without cpp-httplib)");
#endif
}

}  // namespace tavorne::cli
