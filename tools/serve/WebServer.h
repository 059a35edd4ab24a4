// The life cycle of `tavorne serve`: scan the queue, bind the address, print where the
// view is, answer requests on a bounded set of threads (each request with bounded
// size and time), look at the directory for changes (the tool's change watch), and
// stop cleanly on a request to stop (SIGINT, SIGTERM; Ctrl+C on Windows).
#pragma once

#include <string>

#include "Console.h"
#include "ListenAddress.h"
#include "Routes.h"

namespace httplib {
class Server;
}

namespace tavorne::serve {

struct ServeOptions {
    std::string directory;
    ListenAddress address;
    bool requireToken = false;  // --allow-remote
    bool poll = false;          // look at the files on a timer instead of notifications
    cli::TimeStyle times;
};

// Limits on what the server takes on.
inline constexpr int kWorkerThreads = 8;          // requests answered at once
inline constexpr int kQueuedConnections = 64;     // accepted connections waiting for a thread
inline constexpr int kTimeoutSeconds = 5;         // reading a request, writing an answer
inline constexpr int kKeepAliveRequests = 50;     // on one connection
inline constexpr std::size_t kMostRequestBody = 1024;

// The limits above, the timeouts, and no delay of small answers (TCP_NODELAY).
void configureServer(httplib::Server& server);

// Serves until asked to stop; the tool's exit status (0 after a stop, 3 when the queue
// cannot be read, 5 when the address cannot be bound).
int serveQueue(const ServeOptions& options, cli::Console& console);

}  // namespace tavorne::serve
