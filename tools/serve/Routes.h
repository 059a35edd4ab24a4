// The web view's routes and the rules every request passes first. Requests name
// routes, never files: no part of a request becomes a path.
//
//   /                     overview: the figures and the SVG charts
//   /messages             the rows of list, with its selection and paging as query
//                         parameters (priority, id, since, until, label,
//                         body-contains, from, limit, tail, reverse; follow=1 reloads
//                         the page every 2 seconds)
//   /messages/N           every header field as show gives it, the body as text and hex
//   /messages/N/body      the raw body, as a download (application/octet-stream)
//   /check                what check reports
//   /api/list             list --json's records (the same parameters)
//   /api/messages/N       show --json's record
//   /api/stats            stats --json's records
//   /api/check            check --json's records
//   /api/state            one "served" record: the scan's generation and count, to poll
//   /style.css            the pages' stylesheet
//
// Rules: GET and HEAD only (405 otherwise); with a token, a request without it, as
// "Authorization: Bearer TOKEN" or the query parameter token=TOKEN, is refused (401);
// served on the loopback, a Host header other than the loopback's own is refused (403,
// so that no other site's name can be made to point at the view); every answer carries
// Content-Security-Policy "default-src 'self'", X-Content-Type-Options nosniff,
// X-Frame-Options DENY, Referrer-Policy no-referrer and Cache-Control no-store.
#pragma once

#include <string>

#include "TimeText.h"

namespace httplib {
class Server;
}

namespace tavorne::serve {

class ServedQueue;

struct RouteOptions {
    std::string directory;   // as given, for the pages' heads
    std::string token;       // empty: none asked
    bool loopback = true;    // listening on the loopback only
    int port = 0;            // the port listened on (for the Host check)
    cli::TimeStyle times;    // --utc and --time-format
};

void installRoutes(httplib::Server& server, ServedQueue& queue, const RouteOptions& options);

}  // namespace tavorne::serve
