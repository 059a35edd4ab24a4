/*
 * Builds each page of the web view as one HTML string. Every page function calls head, appends its
 * own content and calls tail, which closes what head left open. Values are escaped with html() at
 * the point where they are appended, except for two blocks the overview gets as finished markup.
 * Links within the view are made by PageContext::link, which carries the access token from page to
 * page, so a link written by hand would lose it. The functions read only their arguments and do no
 * file work.
 */
#include "Pages.h"

#include "HtmlText.h"

namespace tavorne::serve {

namespace {

// The class names are shared with the markup below and with the SVG from Charts.cpp, such as
// strip-live and bar-age, so a rename has to be made on both sides. The legend repeats the three
// strip colours and must follow them. The raw string ends at the first closing parenthesis
// followed by a double quote, so the rules cannot contain that pair.
const char* const kStyle = R"(body{font-family:system-ui,sans-serif;margin:0;color:#1d2430;background:#f6f7f9}
header{background:#1d2b3a;color:#fff;padding:10px 18px;display:flex;gap:18px;align-items:baseline;flex-wrap:wrap}
header a{color:#cfe3ff;text-decoration:none}header a:hover{text-decoration:underline}
header .name{font-weight:600;color:#fff}header .dir{color:#9fb3c8;font-family:monospace}
main{padding:14px 18px;max-width:1400px}
h1{font-size:1.3em;margin:6px 0 12px}h2{font-size:1.05em;margin:18px 0 6px}
table{border-collapse:collapse;background:#fff;font-size:.9em}
td,th{border:1px solid #dde2e8;padding:3px 7px;text-align:left;vertical-align:top}
th{background:#eef1f5}td.id{white-space:nowrap}td.num{text-align:right;font-variant-numeric:tabular-nums}
.mono,td.id,pre{font-family:ui-monospace,monospace}
pre{background:#fff;border:1px solid #dde2e8;padding:8px;overflow:auto;max-height:520px;font-size:.85em}
pre.body-text{white-space:pre-wrap;word-break:break-all}
.chart{background:#fff;border:1px solid #dde2e8;font-size:12px;display:block;margin-bottom:8px}
.bar-priority{fill:#3b7dd8}.bar-age{fill:#7b5ea7}
.strip-live{fill:#2e9e5b}.strip-removed{fill:#c9ced6}.strip-damage{fill:#d62828}
.note{fill:#6b7785}.problem{color:#b3261e;font-weight:600}.ok{color:#2e7d32;font-weight:600}
.legend span{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;vertical-align:middle}
.legend .live{background:#2e9e5b}.legend .removed{background:#c9ced6}.legend .damage{background:#d62828}
form.filters{display:flex;gap:8px;flex-wrap:wrap;align-items:end;margin-bottom:10px}
form.filters label{display:flex;flex-direction:column;font-size:.8em}
.pager{margin:10px 0}.pager a{margin-right:14px}.grid{display:flex;gap:24px;flex-wrap:wrap}
)";

// Leaves body and main open, so the caller has to finish with tail.
void head(std::string& out, const PageContext& page, const std::string& title, bool refresh = false) {
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    // The browser reloads the same address after 2 seconds, without a script. The sentence in
    // listPage that tells the reader about it names the same number.
    if (refresh) out += "<meta http-equiv=\"refresh\" content=\"2\">";
    // link() returns a plain URL in which & may join two parts, so each use inside an attribute
    // goes through html().
    out += "<title>" + html(title) + " · tavorne</title><link rel=\"stylesheet\" href=\"" + html(page.link("/style.css")) +
           "\"></head><body><header><span class=\"name\">tavorne</span><span class=\"dir\">" + html(page.directory) +
           "</span><a href=\"" + html(page.link("/")) + "\">Overview</a><a href=\"" + html(page.link("/messages")) +
           "\">Messages</a><a href=\"" + html(page.link("/check")) + "\">Check</a><a href=\"" +
           html(page.link("/api/stats")) + "\">JSON</a></header><main>";
}

void tail(std::string& out) { out += "</main></body></html>\n"; }

// Both name and value are escaped here, so callers pass plain text; markup given as a value would
// show up as text. `number` aligns the cell to the right.
void row(std::string& out, const std::string& name, const std::string& value, bool number = false) {
    out += "<tr><th>" + html(name) + "</th><td" + std::string(number ? " class=\"num\"" : "") + ">" + html(value) +
           "</td></tr>";
}

}  // namespace

// `query` must already be encoded and come without its question mark, and `path` must not contain
// one. The result is not yet escaped for HTML.
std::string PageContext::link(const std::string& path, const std::string& query) const {
    std::string url = path;
    std::string q = query;
    // The token goes last: "from=20" with "token=abc" gives "?from=20&token=abc". With neither,
    // the path stays without a question mark.
    if (!tokenQuery.empty()) q = q.empty() ? tokenQuery : q + "&" + tokenQuery;
    if (!q.empty()) url += "?" + q;
    return url;
}

const std::string& styleSheet() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::string sheet(kStyle);
    return sheet;
}

std::string overviewPage(const PageContext& page, const cli::StatsFigures& s, std::int64_t segments,
                         std::int64_t damages, const std::string& times, const std::string& charts) {
    std::string out;
    head(out, page, "Overview");
    out += "<h1>Overview</h1><div class=\"grid\"><table>";
    row(out, "messages", std::to_string(s.messages), true);
    row(out, "removed frames", std::to_string(s.removed), true);
    row(out, "segment files", std::to_string(segments), true);
    // Left aligned, unlike the rows around it, because the value is a phrase and not a single
    // number.
    row(out, "bytes", std::to_string(s.bytes) + " (live frames " + std::to_string(s.liveBytes) + ", removed frames " +
                          std::to_string(s.removedBytes) + ")");
    // Appended unescaped inside the open table, so the caller has to supply complete table rows
    // with their text already escaped.
    out += times;
    row(out, "damage", std::to_string(damages), true);
    row(out, "hidden", std::to_string(s.hidden.messages) + " messages in " + std::to_string(s.hidden.frames) +
                           " frames, " + std::to_string(s.hidden.bytes) + " bytes, behind damage");
    out += "</table></div>";
    // The verdict depends on `damages` alone; hidden messages are shown in the table but do not
    // change it.
    out += "<p>" + std::string(damages == 0 ? "<span class=\"ok\">clean</span>"
                                            : "<span class=\"problem\">damaged</span>: see <a href=\"" +
                                                  html(page.link("/check")) + "\">Check</a>") +
           "</p>";
    // Also finished markup, placed after the table and its grid have been closed.
    out += charts;
    tail(out);
    return out;
}

std::string listPage(const PageContext& page, const ListView& v) {
    std::string out;
    head(out, page, "Messages", v.follow);
    out += "<h1>Messages</h1>";
    out += "<form class=\"filters\" method=\"get\" action=\"/messages\">";
    // A form sent with GET replaces the query of its action address, so a token in that address
    // would be lost. It travels as a hidden field instead.
    if (!page.tokenQuery.empty()) {
        // Cuts off the six characters of "token=", because the field supplies the name itself. A
        // tokenQuery that is not empty must therefore begin with that prefix.
        out += "<input type=\"hidden\" name=\"token\" value=\"" + html(page.tokenQuery.substr(6)) + "\">";
    }
    // Each name serves as the label, the field's name and the key into v.given, so the filters
    // come back filled in after a submit. A browser also sends the fields left blank, as in
    // "priority=", so an empty value arrives for them.
    for (const char* name : {"priority", "id", "since", "until", "label", "body-contains", "from", "limit"}) {
        const auto given = v.given.find(name);
        out += "<label>" + std::string(name) + "<input name=\"" + name + "\" size=\"12\"" +
               (given == v.given.end() ? std::string() : " value=\"" + html(given->second) + "\"") + "></label>";
    }
    // Only the value "1" ticks a box, the same value the box sends. An unticked box is not sent at
    // all and so is missing from v.given.
    const auto checked = [&](const char* name) {
        const auto given = v.given.find(name);
        return given != v.given.end() && given->second == "1" ? " checked" : "";
    };
    out += std::string("<label>reverse<input type=\"checkbox\" name=\"reverse\" value=\"1\"") + checked("reverse") +
           "></label><label>follow<input type=\"checkbox\" name=\"follow\" value=\"1\"" + checked("follow") +
           "></label><button type=\"submit\">List</button></form>";
    // The two numbers differ when only part of the list is on this page. The JSON link gets
    // v.query, so it asks with the page's own query.
    out += "<p>" + std::to_string(v.rows.size()) + " row(s) shown of " + std::to_string(v.count) +
           " waiting message(s)" + (v.follow ? "; following: this page reloads every 2 seconds" : "") +
           ". <a href=\"" + html(page.link("/api/list", v.query)) + "\">as JSON</a></p>";
    out += "<table class=\"rows\"><thead><tr><th>POS</th><th>PRI</th><th>FIRST-ID</th><th>SECOND-ID</th><th>TIME</th>"
           "<th>LENGTH</th><th>LABEL</th><th>SEGMENT</th><th>OFFSET</th><th></th></tr></thead><tbody>";
    for (const ListRow& r : v.rows) {
        // Escaped once here and used for both links of the row, so it must not go through html()
        // again.
        const std::string href = html(page.link("/messages/" + std::to_string(r.position)));
        out += "<tr><td class=\"num\"><a href=\"" + href + "\">" + std::to_string(r.position) +
               "</a></td><td class=\"num\">" + std::to_string(r.priority) + "</td><td class=\"id\">" + html(r.firstId) +
               "</td><td class=\"id\">" + html(r.secondId) + "</td><td>" + html(r.time) + "</td><td class=\"num\">" +
               html(r.length) + "</td><td class=\"label\"><a href=\"" + href + "\">" + html(r.label) +
               "</a></td><td>" + html(r.file) + "</td><td class=\"num\">" + std::to_string(r.offset) + "</td><td>" +
               (r.problem.empty() ? "" : "<span class=\"problem\">unreadable: " + html(r.problem) + "</span>") +
               "</td></tr>";
    }
    out += "</tbody></table><div class=\"pager\">";
    // An empty nextQuery means there is no further page, and the pager stays empty.
    if (!v.nextQuery.empty()) out += "<a rel=\"next\" href=\"" + html(page.link("/messages", v.nextQuery)) + "\">next page</a>";
    out += "</div>";
    tail(out);
    return out;
}

std::string messagePage(const PageContext& page, const MessageView& v) {
    std::string out;
    head(out, page, "Message " + std::to_string(v.position));
    out += "<h1>Message " + std::to_string(v.position) + "</h1><table class=\"fields\">";
    // The rows appear in the order of v.fields.
    for (const auto& [name, value] : v.fields) row(out, name, value);
    out += "</table>";
    // A problem does not end the page: the fields above and the body below are still written.
    if (!v.problem.empty()) out += "<p class=\"problem\">" + html(v.problem) + "</p>";
    const std::string base = "/messages/" + std::to_string(v.position);
    out += "<p><a href=\"" + html(page.link(base + "/body")) + "\" download>download the raw body</a> · <a href=\"" +
           html(page.link("/api/messages/" + std::to_string(v.position))) + "\">as JSON</a></p>";
    // Tested before the lengths and texts are used, since they describe a body only when it was
    // read.
    if (!v.bodyRead) {
        out += "<p class=\"problem\">body: cannot be read back: the file does not hold it</p>";
    } else {
        // With 4096 of 10000 bytes shown, the note gives both numbers. When the lengths are equal
        // there is no note.
        if (v.shownLength < v.bodyLength) {
            out += "<p class=\"note\">the first " + std::to_string(v.shownLength) + " of " +
                   std::to_string(v.bodyLength) + " bytes are shown; the download has them all</p>";
        }
        out += "<h2>Body as text</h2><pre class=\"body-text\">" + html(v.bodyText) + "</pre>";
        out += "<h2>Body as hex</h2><pre class=\"body-hex\">" + html(v.bodyHex) + "</pre>";
    }
    tail(out);
    return out;
}

std::string checkPage(const PageContext& page, const cli::CheckReport& r) {
    std::string out;
    head(out, page, "Check");
    out += "<h1>Check</h1>";
    // A count of zero gives the short form with files and frames only; the hidden counts are
    // reported only along with damage.
    if (r.damages == 0) {
        out += "<p><span class=\"ok\">clean</span>: " + std::to_string(r.files) + " segment files, " +
               std::to_string(r.frames) + " frames</p>";
    } else {
        out += "<p><span class=\"problem\">damaged</span>: " + std::to_string(r.damages) + " damage(s) in " +
               std::to_string(r.damagedFiles) + " of " + std::to_string(r.files) + " segment files, " +
               std::to_string(r.frames) + " frames</p>";
        if (r.hidden.frames > 0) {
            out += "<p>hidden: " + std::to_string(r.hidden.messages) + " message(s) in " +
                   std::to_string(r.hidden.frames) + " frame(s), " + std::to_string(r.hidden.bytes) +
                   " bytes, behind damage; <code>tavorne recover</code> writes a copy with them</p>";
        }
    }
    // Depends on the records and not on the count above, so no table header appears without rows.
    if (!r.damageRecords.empty()) {
        out += "<table class=\"damage\"><thead><tr><th>FILE</th><th>OFFSET</th><th>KIND</th><th>MEANING</th>"
               "<th>HIDDEN FRAMES</th><th>HIDDEN MESSAGES</th><th>HIDDEN BYTES</th></tr></thead><tbody>";
        for (const DamageRecord& d : r.damageRecords) {
            // A record without hidden counts shows three zeros.
            const HiddenCounts hidden = d.hidden.value_or(HiddenCounts{});
            out += "<tr><td>" + html(d.path) + "</td><td class=\"num\">" + std::to_string(d.offset) +
                   "</td><td class=\"problem\">" + html(damageKindName(d.kind)) + "</td><td>" +
                   html(damageKindMeaning(d.kind)) +
                   "</td><td class=\"num\">" + std::to_string(hidden.frames) + "</td><td class=\"num\">" +
                   std::to_string(hidden.messages) + "</td><td class=\"num\">" + std::to_string(hidden.bytes) +
                   "</td></tr>";
        }
        out += "</tbody></table>";
    }
    // These files are listed whatever the verdict, and they are not added to the damage count. The
    // wording after the path is fixed text with no markup characters in it, so only the path is
    // escaped.
    for (const cli::UnwritableSegment& u : r.unwritable) {
        out += "<p>" + html(u.segment.path) +
               (u.notShared ? ": not-shared (not damage: another program holds the file open without sharing "
                              "writing, so a host gets QERR_IO (4) on every peek there while it does)</p>"
                            : ": not-writable (not damage: this user may read the file but not write it, so a host "
                              "running as this user gets QERR_IO (4) on every peek there)</p>");
    }
    out += "<p><a href=\"" + html(page.link("/api/check")) + "\">as JSON</a></p>";
    tail(out);
    return out;
}

std::string errorPage(const PageContext& page, int status, const std::string& message) {
    std::string out;
    // The status appears in the title and the heading only; sending it as the HTTP status is up to
    // the caller.
    head(out, page, "Error " + std::to_string(status));
    // The message is escaped like any other value, so it can quote arbitrary text.
    out += "<h1>" + std::to_string(status) + "</h1><p class=\"problem\">" + html(message) + "</p>";
    tail(out);
    return out;
}

}  // namespace tavorne::serve
