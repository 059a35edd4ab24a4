/*
 * Answers the web view's requests from the queue's current scan, as HTML pages or as JSON lines.
 * The admission check runs before routing; a matched handler then runs its work inside one wrapper
 * that turns exceptions into error answers. The work reads the request's parameters, takes the
 * current snapshot, holds its lock while it reads, and fills the response before the lock is let
 * go. Pages and API routes mostly share a handler and differ by a flag. Answers with an error
 * status and no body yet get their text last, from the error handler.
 */
#include "Routes.h"

#include <httplib.h>

#include <cinttypes>
#include <ctime>
#include <limits>
#include <set>

#include "AccessToken.h"
#include "Arguments.h"
#include "ByteText.h"
#include "Charts.h"
#include "ExitCode.h"
#include "HtmlText.h"
#include "JsonRecord.h"
#include "ListRows.h"
#include "MessageSelection.h"
#include "Pages.h"
#include "QueueAccess.h"
#include "ServedQueue.h"
#include "ShownMessage.h"
#include "UsageError.h"
#include "api/PeekRendering.h"

namespace tavorne::serve {

namespace {

// The most rows one answer holds, and how many a page shows when not told.
constexpr std::int64_t kPageRows = 100;
// A larger limit or tail is refused with a 400 rather than cut down, which bounds what one request
// makes the server build in memory while it holds the lock.
constexpr std::int64_t kMostPageRows = 1000;
constexpr std::int64_t kApiRows = 1000;
constexpr std::int64_t kMostApiRows = 100000;
// The body bytes a message page shows as text and hex (the download has them all).
constexpr std::size_t kShownBody = 64 * 1024;
// Segment strips drawn on the overview.
constexpr std::size_t kMostStrips = 64;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJsonLines = "application/x-ndjson; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

// A request that cannot be answered: its status and what to say.
struct Refusal {
    int status;
    std::string message;
};

// One router serves all requests, and the server may run handlers on several threads at once. The
// methods are therefore const and keep a request's state in locals; access to the scan is ordered
// by the snapshot's lock, not by the router.
class Router {
public:
    Router(ServedQueue& queue, RouteOptions options) : queue_(queue), options_(std::move(options)) {}

    httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res) const;

    void overview(const httplib::Request& req, httplib::Response& res) const;
    void list(const httplib::Request& req, httplib::Response& res, bool api) const;
    void message(const httplib::Request& req, httplib::Response& res, bool api) const;
    void body(const httplib::Request& req, httplib::Response& res) const;
    // Peeks the message at the request's position in the current scan, with its body when
    // asked, and hands it to `use` while the scan's lock is held.
    template <typename Use>
    void withPeek(const httplib::Request& req, bool withBody, Use use) const;
    void check(const httplib::Request& req, httplib::Response& res, bool api) const;
    void stats(const httplib::Request& req, httplib::Response& res) const;
    void state(const httplib::Request& req, httplib::Response& res) const;
    void error(const httplib::Request& req, httplib::Response& res) const;

private:
    // The links repeat the token only when this request brought one as a query parameter. A client
    // that sends just the Authorization header gets pages whose links leave the token out.
    PageContext context(const httplib::Request& req) const {
        PageContext page;
        page.directory = options_.directory;
        if (!options_.token.empty() && req.has_param("token")) page.tokenQuery = "token=" + options_.token;
        return page;
    }
    // Runs `work` and turns what it throws into an answer (HTML for pages, text for the
    // API).
    template <class Work>
    void answer(const httplib::Request& req, httplib::Response& res, bool api, Work&& work) const;

    // Held by reference, not owned: the queue must outlive the server's handlers.
    ServedQueue& queue_;
    RouteOptions options_;
};

// The comparison is exact, port included: with port 8080, "localhost:8080" matches and
// "localhost:8081" does not. An IPv6 address stands in brackets in a Host header, hence "[::1]".
bool isLoopbackHost(const std::string& host, int port) {
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p || host == "[::1]" + p;
}

// Runs before any route is looked up. Handled ends the request with the refusal set here;
// Unhandled lets the server go on to the routes. The method is tested first, then either the token
// or, when none is set, the Host header.
httplib::Server::HandlerResponse Router::admit(const httplib::Request& req, httplib::Response& res) const {
    const auto refuse = [&](int status, const std::string& message) {
        res.status = status;
        res.set_content(message + "\n", kText);
        return httplib::Server::HandlerResponse::Handled;
    };
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        return refuse(405, "only GET and HEAD are answered");
    }
    if (!options_.token.empty()) {
        std::string given;
        const std::string authorization = req.get_header_value("Authorization");
        // The 7 characters dropped are "Bearer " with its space, so "Bearer abc" gives "abc". The
        // scheme is matched case by case, and any other spelling leaves `given` empty.
        if (authorization.rfind("Bearer ", 0) == 0) given = authorization.substr(7);
        // The header wins: the query parameter is looked at only when the header gave no token.
        if (given.empty() && req.has_param("token")) given = req.get_param_value("token");
        if (!sameToken(given, options_.token)) {
            res.set_header("WWW-Authenticate", "Bearer");
            return refuse(401, "this view needs the token printed when it started (header 'Authorization: Bearer "
                               "TOKEN' or query parameter token=TOKEN)");
        }
    } else if (options_.loopback && !isLoopbackHost(req.get_header_value("Host"), options_.port)) {
        return refuse(403, "this view answers requests addressed to the loopback only");
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

// Runs a handler's work and maps its exceptions to a status and a message. Work that returns has
// set its own answer, so nothing is added. The error answer is built after the try block, so an
// exception thrown while building it is not caught here.
template <class Work>
void Router::answer(const httplib::Request& req, httplib::Response& res, bool api, Work&& work) const {
    Refusal refusal{0, {}};
    try {
        // Work that takes the snapshot's lock has released it by the time a catch block runs,
        // since unwinding destroys its guard first; error answers are thus built without the lock.
        work();
        return;
    } catch (const cli::UsageError& e) {
        refusal = {400, e.what()};
    } catch (const cli::CommandFailure& e) {
        // No message at the position is a 404, a queue that cannot be read is a 503, and any other
        // command failure is a 422.
        refusal = {e.code() == cli::kExitNoMessage         ? 404
                   : e.code() == cli::kExitQueueUnreadable ? 503
                                                           : 422,
                   e.what()};
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception, so this handler must stay above the general
        // one, or running out of memory would be answered with 500 instead of 503.
        refusal = {503, "out of memory"};
    } catch (const std::exception& e) {
        refusal = {500, e.what()};
    }
    res.status = refusal.status;
    if (api) {
        res.set_content(refusal.message + "\n", kText);
    } else {
        res.set_content(errorPage(context(req), refusal.status, refusal.message), kHtml);
    }
}

// The parameters of a selection, in list's option names, and the page's own.
const std::set<std::string, std::less<>>& selectionParameters() {
    // A name listed here is passed on as "--name=value", so it must also be one that
    // cli::selectionOptions() knows.
    static const std::set<std::string, std::less<>> names = {"from",  "limit", "tail",  "reverse", "priority",
                                                             "id",    "since", "until", "label",   "body-contains"};
    return names;
}

// A request's parameters once parsed. The query leaves out from, limit and the token: the next
// page's link sets its own from and limit, and the token is added by PageContext::link.
struct RequestedSelection {
    cli::MessageSelection selection;
    std::string query;  // the filters and the order as a query, for the pages' links
    bool follow = false;
};

// Rewrites the parameters as command-line words and has the command line's own parser read them,
// so that both take the same values. For example, priority=3&reverse=1 becomes "--priority=3" and
// "--reverse". Whatever is refused here is thrown as a UsageError and becomes a 400.
RequestedSelection selectionOf(const httplib::Request& req, bool utc, std::int64_t defaultLimit,
                               std::int64_t mostRows) {
    RequestedSelection r;
    std::vector<std::string> words;
    std::set<std::string> seen;
    for (const auto& [name, value] : req.params) {
        // The token was dealt with on admission. It is skipped before the tests below, which would
        // otherwise refuse it as an unknown parameter.
        if (name == "token") continue;
        // Parameters come from a multimap, so a name can occur more than once; it is refused
        // instead of letting one value silently win.
        if (!seen.insert(name).second) throw cli::UsageError("the parameter '" + name + "' is given twice");
        if (name == "follow") {
            r.follow = value == "1";
            continue;
        }
        if (selectionParameters().count(name) == 0) throw cli::UsageError("unknown parameter '" + name + "'");
        // The option is a bare switch, so its value is not passed on: only reverse=1 turns it on.
        if (name == "reverse") {
            if (value == "1") words.push_back("--reverse");
        } else if (!value.empty()) {
            words.push_back("--" + name + "=" + value);
        }
        // The value is encoded again, since the server has already decoded it: a label holding "&"
        // would otherwise split into two parameters in the next link.
        if (name != "from" && name != "limit" && !value.empty()) {
            r.query += (r.query.empty() ? "" : "&") + name + "=" + queryComponent(value);
        }
    }
    // The time style is the server's setting, not the request's: "utc" is not among the accepted
    // parameters. The option has to be added to the parser's list below, because the selection's
    // options are extended with it only here.
    if (utc) words.push_back("--utc");
    std::vector<cli::OptionSpec> options = cli::selectionOptions();
    options.push_back({"utc", 0, false});
    const cli::Arguments args = cli::Arguments::parse(words, options, {});
    r.selection = cli::parseSelection(args);
    // From here on limit has a value, which the test below and Router::list rely on when they
    // dereference it.
    if (!r.selection.limit) r.selection.limit = defaultLimit;
    if (*r.selection.limit > mostRows) {
        throw cli::UsageError("limit must be at most " + std::to_string(mostRows) + " here");
    }
    if (r.selection.tail && *r.selection.tail > mostRows) {
        throw cli::UsageError("tail must be at most " + std::to_string(mostRows) + " here");
    }
    // Added after the loop because follow skips the rest of it; this keeps a page that reloads
    // itself doing so across its links.
    if (r.follow) r.query += std::string(r.query.empty() ? "" : "&") + "follow=1";
    return r;
}

// A position from the route: the digits of a number 0..INT32_MAX (a 400 otherwise).
std::int32_t positionOf(const std::string& digits) {
    // INT32_MAX, 2147483647, has 10 digits, so longer text is refused before it is parsed, even
    // when it is only leading zeros before a small number. The message repeats at most 12
    // characters, however long the request's digits are.
    if (digits.empty() || digits.size() > 10) throw cli::UsageError("no such position: " + digits.substr(0, 12));
    const std::int64_t value = cli::parseNumber(digits, 0, std::numeric_limits<std::int32_t>::max(), "the position");
    return static_cast<std::int32_t>(value);
}

// Builds table rows as finished HTML, which is why the value is escaped here. A time that is not
// there shows as "-"; otherwise the formatted time is followed by the raw number in brackets.
std::string timeRows(const cli::StatsFigures& s, cli::TimeFormatter& times) {
    std::string out;
    for (const auto& [name, t] : {std::pair{"oldest", s.oldest}, std::pair{"newest", s.newest}}) {
        std::string value = "-";
        if (t) value = times.format(*t) + " (" + std::to_string(*t) + ")";
        out += "<tr><th>" + std::string(name) + "</th><td>" + html(value) + "</td></tr>";
    }
    return out;
}

void Router::overview(const httplib::Request& req, httplib::Response& res) const {
    answer(req, res, false, [&] {
        // The snapshot is declared before the guard, so the guard is destroyed first and unlocks a
        // mutex that is still reachable. Keep this order here and in the other handlers.
        const auto snapshot = queue_.current();
        const std::lock_guard<std::mutex> hold(snapshot->lock());
        const QueueSurvey& survey = snapshot->survey();
        cli::TimeFormatter times(options_.times);
        const MessageIndex& index = snapshot->storage().index();
        std::string charts = "<h2>Messages per priority</h2>" + priorityChart(survey.stats.perPriority);
        // Ages are counted from the moment of the request, not of the scan, so they grow between
        // reloads even when the queue has not changed.
        charts += "<h2>Age of the waiting messages</h2>" +
                  ageChart(ageBucketsOf(index, static_cast<std::int64_t>(std::time(nullptr))));
        charts += "<h2>Segment files</h2><p class=\"legend\"><span class=\"live\"></span>live messages"
                  "<span class=\"removed\"></span>removed frames and the rest of the file"
                  "<span class=\"damage\"></span>damage</p>" +
                  segmentChart(survey.segments, index, kMostStrips);
        // Without this note the drawing would look complete: with 70 segment files, 64 are drawn
        // and the note says "the first 64 of 70".
        if (survey.segments.size() > kMostStrips) {
            charts += "<p class=\"note\">the first " + std::to_string(kMostStrips) + " of " +
                      std::to_string(survey.segments.size()) + " segment files are drawn</p>";
        }
        res.set_content(overviewPage(context(req), survey.stats, static_cast<std::int64_t>(survey.segments.size()),
                                     survey.damages, timeRows(survey.stats, times), charts),
                        kHtml);
    });
}

// Serves the page and the API from the same selection. The API gathers one JSON record per message
// into a string; the page gathers rows and works out the link to the next page.
void Router::list(const httplib::Request& req, httplib::Response& res, bool api) const {
    ListView view;
    for (const auto& [name, value] : req.params) {
        if (name != "token") view.given[name] = value;
    }
    answer(req, res, api, [&] {
        // Parsed before the snapshot is taken, so a bad parameter is refused without waiting for
        // the lock.
        RequestedSelection requested = selectionOf(req, options_.times.utc, api ? kApiRows : kPageRows,
                                                   api ? kMostApiRows : kMostPageRows);
        // The limit as asked for is kept, because the selection's own may be raised by one below.
        // That happens after selectionOf's bound was tested, so a page of 1000 rows may select
        // 1001.
        const std::int64_t limit = *requested.selection.limit;
        // A page asks for one row more than it shows, to know whether a next page exists.
        const bool paged = !api && !requested.selection.tail;
        if (paged) requested.selection.limit = limit + 1;
        const auto snapshot = queue_.current();
        const std::lock_guard<std::mutex> hold(snapshot->lock());
        QStorage& storage = snapshot->storage();
        cli::Console console;
        // Used here for its header reader and for the API's records; the page's rows are put
        // together below.
        cli::RowPrinter printer(console, storage, true, options_.times);
        std::string lines;
        view.count = storage.index().count();
        cli::TimeFormatter times(options_.times);
        // File names by segment number, so that the name is worked out once per segment and not
        // for each row.
        std::map<std::int32_t, std::string> files;
        cli::forEachSelected(requested.selection, storage.index(), printer.reader(),
                             [&](std::int32_t position, const IndexEntry& e, const RowHeaders& h) {
                                 if (api) {
                                     const cli::JsonRecord record = printer.record(position, e, h);
                                     lines += record.text();
                                     // The record's text is still open, so the closing brace and
                                     // the newline are added here to make one object per line.
                                     lines += "}\n";
                                     return;
                                 }
                                 ListRow row;
                                 row.position = position;
                                 row.priority = e.priority;
                                 char id[kGuidTextSize];
                                 formatGuid(e.firstGuid.data(), id);
                                 row.firstId.assign(id, sizeof id);
                                 formatGuid(e.secondGuid.data(), id);
                                 row.secondId.assign(id, sizeof id);
                                 row.time = times.format(e.timestamp);
                                 if (row.time.empty()) row.time = "-";
                                 // Length and label come from the message's headers and need a
                                 // successful read. Priority, ids and time come from the index
                                 // entry, so an unreadable message still has those in its row.
                                 if (h.readable) {
                                     // The cast shows a 32-bit length as unsigned: -1 would appear
                                     // as 4294967295.
                                     row.length = std::to_string(
                                         static_cast<std::uint32_t>(reportedBodyLength(h.bodyLength)));
                                     row.label = cli::quotedText(h.label);
                                 } else {
                                     row.length = "-";
                                     row.label = "(unreadable)";
                                 }
                                 auto file = files.find(e.segment);
                                 if (file == files.end()) {
                                     file = files.emplace(e.segment, cli::fileNameOf(storage.segmentPath(e.segment)))
                                                .first;
                                 }
                                 row.file = file->second;
                                 row.offset = e.offset;
                                 row.problem = std::string(cli::messageProblem(e, h));
                                 view.rows.push_back(std::move(row));
                             });
        if (api) {
            res.set_content(lines, kJsonLines);
            return;
        }
        // More rows than the limit means that the extra one was found. It is dropped, and the next
        // page starts beside the last row shown: with limit 100 and a last position of 99, the
        // link says from=100&limit=100; in reverse, a last position of 400 gives from=399.
        if (paged && static_cast<std::int64_t>(view.rows.size()) > limit) {
            view.rows.pop_back();
            const std::int64_t next = view.rows.back().position + (requested.selection.reverse ? -1 : 1);
            view.nextQuery = requested.query + std::string(requested.query.empty() ? "" : "&") +
                             "from=" + std::to_string(next) + "&limit=" + std::to_string(limit);
        }
        view.query = requested.query;
        view.follow = requested.follow;
        res.set_content(listPage(context(req), view), kHtml);
    });
}

// The message object lives only for this call, so `use` must copy what it keeps, including any
// text that points into the message. The position counts within the current scan, so after a new
// scan the same number may name another message. Exceptions pass through to the caller's answer().
template <typename Use>
void Router::withPeek(const httplib::Request& req, bool withBody, Use use) const {
    // matches[1] is the digits captured by the route's pattern. They are checked before the
    // snapshot is taken, so a number out of range never waits for the lock.
    const std::int32_t position = positionOf(req.matches[1]);
    const auto snapshot = queue_.current();
    const std::lock_guard<std::mutex> hold(snapshot->lock());
    cli::Console console;
    cli::ToolReporter reporter(console, cli::ToolReporter::Show::Collect, console.err);
    Message message;
    const cli::ShownMessage p = cli::peekShown(snapshot->storage(), position, message, withBody, reporter);
    use(position, p, message);
}

// The API answers with a single record. The page lists the header fields in the order they are
// added below, then the first part of the body.
void Router::message(const httplib::Request& req, httplib::Response& res, bool api) const {
    answer(req, res, api, [&] {
        withPeek(req, true, [&](std::int32_t position, const cli::ShownMessage& p, Message& message) {
            cli::TimeFormatter times(options_.times);
            if (api) {
                res.set_content(cli::shownRecord(p, message, times).line(), kJsonLines);
                return;
            }
            const MessageHeader& h = message.header;
            cli::GuidFormatter guids;
            MessageView v;
            v.position = position;
            const auto field = [&](const char* name, std::string value) { v.fields.emplace_back(name, std::move(value)); };
            field("position", std::to_string(p.position));
            field("file", p.path);
            field("segment", std::to_string(p.entry.segment));
            field("offset", std::to_string(p.entry.offset));
            // The frame line is left out when its header cannot be had; the other fields do not
            // depend on it.
            if (const auto frame = cli::shownFrameHeader(p.path, p.entry.offset)) {
                // The longest text needs 57 bytes with its terminator: 27 of fixed words, 8 hex
                // digits, at most 10 digits for removed and 11 characters for a negative length.
                // Count again when changing the format.
                char text[96];
                std::snprintf(text, sizeof text, "magic 0x%08" PRIx32 ", removed %u, length %" PRId32, frame->magic,
                              static_cast<unsigned>(frame->removed), frame->length);
                field("frame", text);
            }
            field("priority", std::to_string(h.priority()));
            field("first id", std::string(guids.format(h.firstGuid())));
            field("byte17", std::to_string(h.byte17()));
            field("second id", std::string(guids.format(h.secondGuid())));
            const std::string time = times.format(h.timestamp());
            // The raw number is always shown, so a timestamp that formats to nothing still
            // appears, as "-" followed by its value.
            field("time", (time.empty() ? std::string("-") : time) + " (" + std::to_string(h.timestamp()) + ")");
            field("int38", std::to_string(h.int38()));
            field("label", cli::quotedText(h.labelString()));
            field("body length", std::to_string(static_cast<std::uint32_t>(reportedBodyLength(message))) + " (stored " +
                                     std::to_string(h.bodyLength()) + ")");
            if (p.problem != FrameProblem::None) {
                v.problem = std::string("problem: ") + frameProblemName(p.problem) + " (" +
                            frameProblemMeaning(p.problem) + ")";
            }
            v.bodyRead = p.bodyRead;
            // When the body was not read, both lengths stay 0 and the texts empty, and bodyRead
            // tells the page so; the header fields are shown all the same.
            if (p.bodyRead) {
                const std::string_view body = cli::shownBody(message);
                // substr on a view copies nothing and stops at the end of a shorter body. A body
                // of 200000 bytes gives bodyLength 200000 and shownLength 65536, from which the
                // page can tell that it shows only a part.
                const std::string_view shown = body.substr(0, kShownBody);
                v.bodyLength = static_cast<std::int64_t>(body.size());
                v.shownLength = static_cast<std::int64_t>(shown.size());
                v.bodyText = cli::escapedText(shown);
                v.bodyHex = cli::hexDump(reinterpret_cast<const unsigned char*>(shown.data()), shown.size());
            }
            res.set_content(messagePage(context(req), v), kHtml);
        });
    });
}

void Router::body(const httplib::Request& req, httplib::Response& res) const {
    answer(req, res, true, [&] {
        withPeek(req, false, [&](std::int32_t, const cli::ShownMessage& p, Message& message) {
            const std::string_view body = cli::shownBody(message);
            // The file name is built from the parsed number alone, so no text from the request or
            // the queue enters the header.
            res.set_header("Content-Disposition", "attachment; filename=\"message-" + std::to_string(p.position) + ".body\"");
            res.set_content(std::string(body), "application/octet-stream");
        });
    });
}

// Both forms are made from the same survey of the scan, so the page and the API agree as long as
// the scan is the same.
void Router::check(const httplib::Request& req, httplib::Response& res, bool api) const {
    answer(req, res, api, [&] {
        const auto snapshot = queue_.current();
        const std::lock_guard<std::mutex> hold(snapshot->lock());
        const QueueSurvey& survey = snapshot->survey();
        if (api) {
            res.set_content(cli::checkJsonLines(survey.check), kJsonLines);
        } else {
            res.set_content(checkPage(context(req), survey.check), kHtml);
        }
    });
}

void Router::stats(const httplib::Request& req, httplib::Response& res) const {
    answer(req, res, true, [&] {
        const auto snapshot = queue_.current();
        const std::lock_guard<std::mutex> hold(snapshot->lock());
        const QueueSurvey& survey = snapshot->survey();
        cli::TimeFormatter times(options_.times);
        res.set_content(cli::statsJsonLines(survey.stats, survey.segments, survey.damages, times), kJsonLines);
    });
}

// Gives a poller something small to compare. The generation is what to watch: two scans can hold
// the same number of messages and still differ.
void Router::state(const httplib::Request& req, httplib::Response& res) const {
    answer(req, res, true, [&] {
        const auto snapshot = queue_.current();
        const std::lock_guard<std::mutex> hold(snapshot->lock());
        res.set_content(cli::JsonRecord("served")
                            .add("generation", static_cast<std::int64_t>(snapshot->generation()))
                            .add("messages", std::int64_t{snapshot->storage().index().count()})
                            .line(),
                        kJsonLines);
    });
}

void Router::error(const httplib::Request& req, httplib::Response& res) const {
    // The server calls this for error statuses in general, also those set by admit() and answer().
    // Their body is already written and must be kept, or their message would be replaced by the
    // general one.
    if (!res.body.empty()) return;
    const std::string message = res.status == 404 ? "no such page" : "the request cannot be answered";
    // No handler's api flag is at hand here, so the path decides between plain text and a page.
    if (req.path.rfind("/api/", 0) == 0) {
        res.set_content(message + "\n", kText);
    } else {
        res.set_content(errorPage(context(req), res.status, message), kHtml);
    }
}

}  // namespace

void installRoutes(httplib::Server& server, ServedQueue& queue, const RouteOptions& options) {
    // Each handler below holds a share of the router, so it lives as long as the server keeps
    // them, past the end of this function. The options are copied into it, while the queue is only
    // referred to.
    auto router = std::make_shared<Router>(queue, options);
    server.set_default_headers({{"Content-Security-Policy", "default-src 'self'"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Cache-Control", "no-store"}});
    server.set_pre_routing_handler([router](const httplib::Request& req, httplib::Response& res) {
        return router->admit(req, res);
    });
    server.set_error_handler([router](const httplib::Request& req, httplib::Response& res) { router->error(req, res); });
    server.Get("/", [router](const httplib::Request& req, httplib::Response& res) { router->overview(req, res); });
    server.Get("/messages", [router](const auto& req, auto& res) { router->list(req, res, false); });
    // A pattern has to match the whole path, so this one does not take /messages/12/body. It sets
    // no bound on the number of digits; positionOf does.
    server.Get(R"(/messages/(\d+))", [router](const auto& req, auto& res) { router->message(req, res, false); });
    server.Get(R"(/messages/(\d+)/body)", [router](const auto& req, auto& res) { router->body(req, res); });
    server.Get("/check", [router](const auto& req, auto& res) { router->check(req, res, false); });
    server.Get("/api/list", [router](const auto& req, auto& res) { router->list(req, res, true); });
    server.Get(R"(/api/messages/(\d+))", [router](const auto& req, auto& res) { router->message(req, res, true); });
    server.Get("/api/stats", [router](const auto& req, auto& res) { router->stats(req, res); });
    server.Get("/api/check", [router](const auto& req, auto& res) { router->check(req, res, true); });
    server.Get("/api/state", [router](const auto& req, auto& res) { router->state(req, res); });
    // Needs no router, yet admission runs before this route too: with a token set, the
    // stylesheet's link must carry it like the others.
    server.Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(styleSheet(), "text/css; charset=utf-8");
    });
}

}  // namespace tavorne::serve
