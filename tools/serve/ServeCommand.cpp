// tavorne serve DIR: a read-only web view of the queue (WebServer.h).
#include "Commands.h"
#include "ExitCode.h"
#include "QueueAccess.h"
#include "TimeText.h"
#include "WebServer.h"

namespace tavorne::cli {

int runServe(const Arguments& args, Console& console) {
    serve::ServeOptions options;
    options.directory = args.positional()[0];
    options.address = serve::listenAddressOf(args);
    options.requireToken = args.has("allow-remote");
    options.poll = args.has("poll");
    options.times = timeStyleOf(args);
    requireQueueDirectory(options.directory);
    return serve::serveQueue(options, console);
}

}  // namespace tavorne::cli
