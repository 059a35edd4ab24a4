// The web view's HTML pages, built from what the routes gathered. Every text taken
// from the queue goes through HtmlText; pages carry no script and no inline style
// (the stylesheet is /style.css), so that they show under the view's
// Content-Security-Policy "default-src 'self'".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CheckReport.h"
#include "StatsFigures.h"
#include "ToolReporter.h"

namespace tavorne::serve {

// What every page shows in its head: the queue's directory, and the token's query
// ("token=..." or empty) for the links between pages.
struct PageContext {
    std::string directory;
    std::string tokenQuery;
    // The link to `path` with `query` ("a=1&b=2", or empty), the token added.
    std::string link(const std::string& path, const std::string& query = {}) const;
};

const std::string& styleSheet();

std::string overviewPage(const PageContext& page, const cli::StatsFigures& stats, std::int64_t segments,
                         std::int64_t damages, const std::string& times, const std::string& charts);

struct ListRow {
    std::int32_t position = 0;
    std::int32_t priority = 0;
    std::string firstId, secondId, time, length, label, file, problem;
    std::int64_t offset = 0;
};

struct ListView {
    std::vector<ListRow> rows;
    std::string query;      // the selection's query, without paging (for the links)
    std::string nextQuery;  // the next page's query, or empty when there is none
    std::map<std::string, std::string> given;  // the parameters as given, for the form
    bool follow = false;    // reloads itself every few seconds
    std::int32_t count = 0; // messages in the queue
};
std::string listPage(const PageContext& page, const ListView& view);

struct MessageView {
    std::vector<std::pair<std::string, std::string>> fields;  // name, text (as show prints them)
    std::int32_t position = 0;
    bool bodyRead = false;
    std::string problem;
    std::string bodyText;  // escapedText of the shown bytes
    std::string bodyHex;   // hexDump of the shown bytes
    std::int64_t bodyLength = 0;
    std::int64_t shownLength = 0;  // bytes of the body shown (the first ones)
};
std::string messagePage(const PageContext& page, const MessageView& view);

std::string checkPage(const PageContext& page, const cli::CheckReport& report);

// A page saying what went wrong (for 4xx and 5xx answers).
std::string errorPage(const PageContext& page, int status, const std::string& message);

}  // namespace tavorne::serve
