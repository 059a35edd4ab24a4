#include "WebServer.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "AccessToken.h"
#include "ExitCode.h"
#include "ServedQueue.h"
#include "UsageError.h"
#include "support/ChangeWatch.h"

namespace tavorne::serve {

namespace {

// The server's threads: a fixed number, and a bounded queue of accepted connections.
// When the queue is full, the accepting thread answers the connection itself, so that
// it accepts no more until then (further connections wait in the system's backlog).
class BoundedWorkers final : public httplib::TaskQueue {
public:
    BoundedWorkers(int threads, std::size_t queued) : queued_(queued) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    ~BoundedWorkers() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (!stopping_ && tasks_.size() < queued_) {
                tasks_.push_back(std::move(fn));
                hold.unlock();
                wake_.notify_one();
                return;
            }
        }
        fn();
    }

    void shutdown() override {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (stopping_ && threads_.empty()) return;
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                fn = std::move(tasks_.front());
                tasks_.pop_front();
            }
            fn();
        }
    }

    std::size_t queued_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// How often the directory is looked at when the platform does not notify changes.
constexpr std::int64_t kPollMilliseconds = 1000;

}  // namespace

void configureServer(httplib::Server& server) {
    server.new_task_queue = [] { return new BoundedWorkers(kWorkerThreads, kQueuedConnections); };
    server.set_read_timeout(kTimeoutSeconds, 0);
    server.set_write_timeout(kTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kTimeoutSeconds);
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_payload_max_length(kMostRequestBody);
    server.set_tcp_nodelay(true);
}

int serveQueue(const ServeOptions& options, cli::Console& console) {
    ServedQueue queue(options.directory);
    // The watch first: on Linux it blocks the stop signals in this thread, and the
    // server's threads, started after it, inherit that, so that a stop reaches the
    // watch; on Windows its console control handler (Ctrl+C, Ctrl+Break, the console's
    // close) wakes the watch from the thread the system runs it in.
    ChangeWatch watch(options.directory, options.poll);

    httplib::Server server;
    configureServer(server);
    // Port 0: any free port, the one the system gave.
    const int port = options.address.port == 0 ? server.bind_to_any_port(options.address.host)
                     : server.bind_to_port(options.address.host, options.address.port) ? options.address.port
                                                                                       : -1;
    if (port <= 0) {
        throw cli::CommandFailure(cli::kExitInternal, "cannot listen on " +
                                                          options.address.authority(options.address.port));
    }
    RouteOptions routes;
    routes.directory = options.directory;
    routes.loopback = options.address.loopback && !options.requireToken;
    routes.times = options.times;
    if (options.requireToken) routes.token = newAccessToken();
    routes.port = port;
    installRoutes(server, queue, routes);
    std::string url = "http://" + options.address.authority(port) + "/";
    if (!routes.token.empty()) url += "?token=" + routes.token;
    std::fprintf(console.out, "tavorne: serving %s at %s\n", options.directory.c_str(), url.c_str());
    if (!routes.token.empty()) std::fprintf(console.out, "tavorne: token %s\n", routes.token.c_str());
    std::fflush(console.out);

    std::thread listener([&server] { server.listen_after_bind(); });
    for (;;) {
        const ChangeWatch::Wake wake = watch.wait(kPollMilliseconds);
        if (wake == ChangeWatch::Wake::Stop) break;
        if (wake == ChangeWatch::Wake::Changed || !watch.notifies()) queue.changed();
    }
    server.stop();
    listener.join();
    std::fprintf(console.out, "tavorne: stopped\n");
    return cli::kExitOk;
}

}  // namespace tavorne::serve
