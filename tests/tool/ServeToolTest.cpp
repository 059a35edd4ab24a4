// tavorne serve: the web view against the built tool, in a real headless Chromium
// (Debian's chromium, found on PATH) and through an HTTP client: the pages render,
// the list and a message show what the queue holds, markup in a label shows as text,
// the JSON endpoints give the --json commands' bytes, requests that name no route or
// break the rules get 4xx, the token guards a view served with --allow-remote, an
// address off the loopback without it is a usage error, the next request sees new
// files, the queue's files are byte for byte the same after the run, and a stop signal
// ends the server with exit status 0. Every server listens on 127.0.0.1 only.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "ListRecords.h"
#include "ToolQueues.h"
#include "ToolRunner.h"

namespace tavorne::tooltest {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> filesOf(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename().string()] = fileContents(entry.path());
    return files;
}

// A served queue: the tool in the background on 127.0.0.1 with a port of the
// system's choice, and a client for it.
class Served {
public:
    explicit Served(const std::string& dir, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"serve", dir, "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        tool_ = std::make_unique<BackgroundTool>(args);
        // The address line is written at once; bounded waits for it.
        if (!tool_->waitForOut("tavorne: serving")) return;
        const std::regex line("at http://127\\.0\\.0\\.1:([0-9]+)/(\\?token=([0-9a-f]+))?\n");
        for (int i = 0; i < 100 && port_ == 0; ++i) {
            std::smatch m;
            const std::string out = tool_->out();
            if (std::regex_search(out, m, line)) {
                port_ = std::stoi(m[1]);
                token_ = m[3];
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ok_ = port_ > 0;
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(10, 0);
        return c;
    }
    // GET `path`; the status (-1 when no answer came) and the body.
    std::pair<int, std::string> get(const std::string& path, const httplib::Headers& headers = {}) const {
        httplib::Client c = client();
        const auto res = c.Get(path.c_str(), headers);
        if (!res) return {-1, ""};
        return {res->status, res->body};
    }
    ToolResult stop(int signal = SIGTERM) { return tool_->stop(signal); }

private:
    std::unique_ptr<BackgroundTool> tool_;
    bool ok_ = false;
    int port_ = 0;
    std::string token_;
};

// Chromium on PATH, or empty.
std::string chromiumPath() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const fs::path candidate = fs::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
    }
    return {};
}

// Chromium, headless, with a new empty profile: --dump-dom of `url` (the page's DOM as
// the browser built it) or a --screenshot into `screenshot`.
ToolResult browse(const std::string& url, const fs::path& profile, const std::string& screenshot = {}) {
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + profile.string(), "--window-size=1200,900"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");  // Chromium's sandbox refuses root
    if (screenshot.empty()) {
        args.push_back("--dump-dom");
    } else {
        args.push_back("--screenshot=" + screenshot);
    }
    args.push_back(url);
    return runProgram(chromiumPath(), args);
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A queue of 12 mixed messages over 3 files, message 4's label holding markup.
std::vector<FrameSpec> writeServedQueue(const QueueDir& dir) {
    std::vector<FrameSpec> frames;
    for (int file = 0; file < 3; ++file) {
        SegmentWriter segment;
        for (int i = 4 * file; i < 4 * file + 4; ++i) {
            FrameSpec f = mixedMessage(i);
            if (i == 4) f.label = "<script>alert(1)</script>";
            if (i == 5) f.body = {'<', 'b', '>', 'x', '<', '/', 'b', '>', '&', '\n'};
            frames.push_back(f);
            segment.add(f);
        }
        dir.write(file + 1, segment);
    }
    return frames;
}

TEST(ServeTool, PagesRenderInChromiumAndTheFilesStayAsTheyWere) {
    if (chromiumPath().empty()) GTEST_SKIP() << "chromium is not on PATH (scripts/ensure-deps installs it)";
    QueueDir dir;
    writeServedQueue(dir);
    const auto before = filesOf(dir.path());
    Served served(dir.str());
    ASSERT_TRUE(served.ok());
    QueueDir profiles;  // the browser's profiles, each new and empty
    int run = 0;
    const auto dom = [&](const std::string& path) {
        const ToolResult r = browse(served.url(path), profiles.path() / ("p" + std::to_string(run++)));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };

    const std::string overview = dom("/");
    EXPECT_EQ(countOf(overview, "<svg"), 3u) << overview;
    EXPECT_EQ(countOf(overview, "class=\"bar-priority\""), 6u);  // priorities 3, -1, 7, 0, 127, -128
    EXPECT_EQ(countOf(overview, "class=\"strip-removed\""), 3u);  // one strip a file
    EXPECT_NE(overview.find(">12<"), std::string::npos);

    // The list: every message, with a link to its page; the markup label as text.
    const std::string list = dom("/messages");
    for (int i = 0; i < 12; ++i) {
        if (i == 4) continue;
        EXPECT_NE(list.find("\"msg-" + std::to_string(i) + "\""), std::string::npos) << i;
    }
    EXPECT_EQ(countOf(list, "href=\"/messages/"), 24u);  // position and label of each row
    EXPECT_NE(list.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(list.find("<script"), std::string::npos) << list;

    // A message page: its fields and its body as text and hex.
    const std::string listJson = served.get("/api/list?label=msg-2").second;
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(listJson, found, std::regex("\"position\":([0-9]+)"));
        return found;
    }();
    ASSERT_FALSE(m.empty()) << listJson;
    const std::string message = dom("/messages/" + std::string(m[1]));
    EXPECT_NE(message.find("body of message 2"), std::string::npos) << message;
    EXPECT_NE(message.find("62 6f 64 79"), std::string::npos);  // "body" in the hex dump
    EXPECT_NE(message.find("\"msg-2\""), std::string::npos);

    // A body with markup shows as text: no element made of it.
    const std::string markupJson = served.get("/api/list?label=msg-5").second;
    std::smatch five;
    ASSERT_TRUE(std::regex_search(markupJson, five, std::regex("\"position\":([0-9]+)")));
    const std::string markup = dom("/messages/" + std::string(five[1]));
    EXPECT_NE(markup.find("&lt;b&gt;x&lt;/b&gt;&amp;"), std::string::npos) << markup;
    EXPECT_EQ(markup.find("<b>"), std::string::npos);
    const std::string scriptJson = served.get("/api/list?label=%3Cscript%3E*").second;
    EXPECT_NE(scriptJson.find("<script>alert(1)</script>"), std::string::npos);  // JSON keeps it as it is

    // The check page, and a screenshot that the browser could draw.
    EXPECT_NE(dom("/check").find("clean"), std::string::npos);
    const fs::path shot = profiles.path() / "overview.png";
    const ToolResult s = browse(served.url("/"), profiles.path() / "shot", shot.string());
    EXPECT_EQ(s.exitCode, 0) << s.err;
    const std::string png = fileContents(shot);
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");

    const ToolResult stopped = served.stop(SIGTERM);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(filesOf(dir.path()), before);
}

TEST(ServeTool, JsonEndpointsGiveTheRecordsOfTheJsonCommands) {
    QueueDir dir;
    writeServedQueue(dir);
    // Damage in the last file (a frame's magic overwritten) and a removed frame.
    SegmentWriter damaged;
    damaged.add(mixedMessage(20));
    damaged.add(testing::removedFrame(3, 40));
    damaged.add(mixedMessage(21));
    damaged.add(mixedMessage(22));
    const fs::path last = dir.write(4, damaged);
    Served served(dir.str(), {"--utc"});
    ASSERT_TRUE(served.ok());
    // Damage the file after the first scan: the next request sees it (the change watch).
    SegmentWriter firstTwo;
    firstTwo.add(mixedMessage(20));
    firstTwo.add(testing::removedFrame(3, 40));
    ASSERT_TRUE(testing::writeBytesAt(last, static_cast<std::int64_t>(firstTwo.bytes().size()), "XXXX", 4));
    // Bounded: the change reaches the server within a few seconds.
    std::string check;
    for (int i = 0; i < 100 && check.find("bad-magic") == std::string::npos; ++i) {
        check = served.get("/api/check").second;
        if (check.find("bad-magic") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    struct Case {
        std::string path;
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {"/api/list", {"list", dir.str(), "--json"}},
        {"/api/list?priority=3&limit=2", {"list", dir.str(), "--json", "--priority", "3", "--limit", "2"}},
        {"/api/list?reverse=1&from=7&limit=4", {"list", dir.str(), "--json", "--reverse", "--from", "7", "--limit", "4"}},
        {"/api/list?label=msg-1*&since=%4023", {"list", dir.str(), "--json", "--label", "msg-1*", "--since", "@23"}},
        {"/api/list?body-contains=message%201", {"list", dir.str(), "--json", "--body-contains", "message 1"}},
        {"/api/list?tail=3", {"list", dir.str(), "--json", "--tail", "3"}},
        {"/api/messages/0", {"show", dir.str(), "0", "--json"}},
        {"/api/messages/5", {"show", dir.str(), "5", "--json"}},
        {"/api/stats", {"stats", dir.str(), "--json"}},
        {"/api/check", {"check", dir.str(), "--json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> command = c.command;
        command.push_back("--utc");
        const ToolResult expected = runTool(command);
        const auto [status, body] = served.get(c.path);
        EXPECT_EQ(status, 200);
        EXPECT_FALSE(body.empty());
        EXPECT_EQ(body, expected.out);
    }
    EXPECT_NE(check.find("\"kind\":\"bad-magic\""), std::string::npos) << check;
    EXPECT_EQ(served.stop(SIGINT).exitCode, 0);
}

TEST(ServeTool, TheNextRequestSeesNewMessagesAndOnlyChangesScanAgain) {
    QueueDir dir;
    writeMixedQueue(dir, 4, 4);
    Served served(dir.str());
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served.get("/api/state").second, "{\"v\":1,\"record\":\"served\",\"generation\":0,\"messages\":4}\n");
    // The check looks at write access (an open for writing): no change, no new scan.
    EXPECT_EQ(served.get("/api/check").first, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(served.get("/api/state").second, "{\"v\":1,\"record\":\"served\",\"generation\":0,\"messages\":4}\n");
    // A new file: the list has its messages within a bounded wait.
    SegmentWriter more;
    more.add(mixedMessage(30));
    more.add(mixedMessage(31));
    dir.write(2, more);
    std::string list;
    for (int i = 0; i < 100; ++i) {
        list = served.get("/api/list").second;
        if (list.find("\"msg-31\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(list.find("\"msg-31\""), std::string::npos) << list;
    EXPECT_EQ(list, runTool({"list", dir.str(), "--json"}).out);
    EXPECT_NE(served.get("/messages?follow=1").second.find("<meta http-equiv=\"refresh\" content=\"2\">"),
              std::string::npos);
    EXPECT_EQ(served.get("/api/state").second, "{\"v\":1,\"record\":\"served\",\"generation\":1,\"messages\":6}\n");
    EXPECT_EQ(served.stop(SIGINT).exitCode, 0);
}

TEST(ServeTool, RequestsOutsideTheRoutesAndRulesAreRefused) {
    QueueDir dir;
    writeMixedQueue(dir, 5, 5);
    Served served(dir.str());
    ASSERT_TRUE(served.ok());
    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"/..", 404},
        {"/messages/..", 404},
        {"/messages/%2e%2e", 404},
        {"/messages/%2E%2E/%2E%2E/etc/passwd", 404},
        {"/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404},
        {"/messages/..%2f..%2fetc%2fpasswd", 404},
        {"/style.css/../../00000001.q", 404},
        {"/00000001.q", 404},
        {"/messages/-1", 404},
        {"/messages/5", 404},            // past the end
        {"/messages/2147483647", 404},
        {"/messages/2147483648", 400},   // beyond any position
        {"/messages/99999999999999999999999", 400},
        {"/api/messages/-3", 404},
        {"/api/messages/4294967296", 400},
        {"/messages/1/body/..", 404},
        {"/messages?limit=abc", 400},
        {"/messages?priority=999", 400},
        {"/messages?limit=1000000", 400},
        {"/messages?nosuch=1", 400},
        {"/messages?from=1&from=2", 400},
        {"/api/list?since=yesterday", 400},
        {"/nothing", 404},
        {"/api", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(served.get(c.path).first, c.status);
    }
    httplib::Client client = served.client();
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        SCOPED_TRACE(method);
        httplib::Request req;
        req.method = method;
        req.path = "/messages";
        const auto res = client.send(req);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 405);
    }
    // A name other than the loopback's (another site's, rebound to 127.0.0.1).
    EXPECT_EQ(served.get("/", {{"Host", "attacker.example:" + std::to_string(served.port())}}).first, 403);
    EXPECT_EQ(served.get("/", {{"Host", "localhost:" + std::to_string(served.port())}}).first, 200);
    // A request line beyond the server's bound.
    EXPECT_GE(served.get("/messages?label=" + std::string(20000, 'a')).first, 400);

    // Every answer: the safety headers; a body is a download, never a page.
    const auto res = client.Get("/messages/1/body");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"message-1.body\"");
    for (const std::string path : {"/", "/messages/1/body", "/nothing", "/api/list"}) {
        const auto r = client.Get(path.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'self'") << path;
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    }
    EXPECT_EQ(served.stop().exitCode, 0);
}

TEST(ServeTool, ARemoteViewNeedsAllowRemoteAndThenItsToken) {
    QueueDir dir;
    writeMixedQueue(dir, 3, 3);
    // Refused before anything listens.
    for (const char* address : {"0.0.0.0:0", "10.1.2.3:0", "[::]:0", "192.168.0.1:8470"}) {
        SCOPED_TRACE(address);
        const ToolResult r = runTool({"serve", dir.str(), "--listen", address});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--allow-remote"), std::string::npos) << r.err;
    }
    EXPECT_EQ(runTool({"serve", dir.str(), "--listen", "nowhere:1"}).exitCode, 2);
    EXPECT_EQ(runTool({"serve", dir.str(), "--port", "65536"}).exitCode, 2);
    EXPECT_EQ(runTool({"serve", (dir.path() / "missing").string(), "--port", "0"}).exitCode, 3);

    // With --allow-remote the token is asked for on every address (here the loopback).
    Served served(dir.str(), {"--allow-remote"});
    ASSERT_TRUE(served.ok());
    ASSERT_EQ(served.token().size(), 32u);
    const std::string& token = served.token();
    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(served.get("/").first, 401);
    EXPECT_EQ(served.get("/api/list").first, 401);
    EXPECT_EQ(served.get("/?token=" + wrong).first, 401);
    EXPECT_EQ(served.get("/?token=" + token.substr(0, 31)).first, 401);
    EXPECT_EQ(served.get("/", {{"Authorization", "Bearer " + wrong}}).first, 401);
    EXPECT_EQ(served.get("/", {{"Authorization", "Bearer " + token}}).first, 200);
    const auto [status, page] = served.get("/messages?token=" + token);
    EXPECT_EQ(status, 200);
    // The page's links carry the token on.
    EXPECT_NE(page.find("href=\"/messages/0?token=" + token + "\""), std::string::npos) << page;
    EXPECT_EQ(served.stop().exitCode, 0);
}

}  // namespace
}  // namespace tavorne::tooltest
