// The per-connection pipeline end to end: a browser on one end of a socket
// pair, the pipeline on the other, and a small scripted web server on
// loopback behind it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CVApp.h"
#include "CVLog.h"
#include "HTMLDoc.h"
#include "HTTPClient.h"
#include "HTTPClientPrivate.h"
#include "HTTPIO.h"
#include "HTTPRequest.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "HTTPResponse.h"
#include "VLAlertLog.h"
#include "VLCommon.h"
#include "VLGlobal.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStats.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

using vltest::read_text;

// Reads from fd until the peer closes or nothing comes for ms.
std::string read_until_close(int fd, int ms = 5000) {
    // Stops at the first silence longer than ms, so a pipeline that keeps the connection open
    // still lets this return.
    std::string got;
    char buf[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

// A web server that answers each request it reads with the next scripted
// answer, in order, on whatever connection the request came. An answer
// ending with the marker "<close>" is sent without it and the connection
// is closed after it.
class Backend {
public:
    // Binds a listener to loopback with port 0 so the system picks a free port, then starts the
    // serving thread. SO_REUSEADDR lets the next test bind at once.
    Backend() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, (sockaddr*)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(listener_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        listen(listener_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~Backend() {
        // stop_ is set before the listener is shut down, so run's loop, which polls every 100 ms,
        // sees it and exits. join also waits for a connection still being served.
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    unsigned short port() const { return port_; }
    // Answers are queued before the requests that use them arrive. The mutex guards both vectors
    // because the serving thread reads and writes them.
    void answer(const std::string& raw) {
        std::lock_guard<std::mutex> g(m_);
        answers_.push_back(raw);
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }

private:
    // Serves one connection at a time: the next is accepted only after serve returns and the
    // previous connection is closed.
    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            serve(fd);
            close(fd);
        }
    }
    // Serves one connection until it closes or an answer asks to close.
    void serve(int fd) {
        std::string in;
        char buf[8192];
        for (;;) {
            size_t end;
            // Reads until the blank line ending the header. It gives up after 3 s of silence or
            // when the peer closes.
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 3000) <= 0) return;
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                in.append(buf, (size_t)n);
            }
            std::string head = in.substr(0, end + 4);
            size_t length = 0;
            size_t cl = head.find("\r\nContent-Length: ");
            // Only a "Content-Length: " spelled in this case and following a CRLF is honoured. 18
            // is the length of the searched text, so the number starts right after it.
            if (cl != std::string::npos) length = std::stoul(head.substr(cl + 18));
            while (in.size() < end + 4 + length) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                in.append(buf, (size_t)n);
            }
            std::string answer;
            {
                std::lock_guard<std::mutex> g(m_);
                // The request is recorded before an answer is taken. A request with no queued
                // answer still shows in requests(), and its connection is closed unanswered.
                requests_.push_back(in.substr(0, end + 4 + length));
                if (answers_.empty()) return;
                answer = answers_.front();
                answers_.erase(answers_.begin());
            }
            in.erase(0, end + 4 + length);
            bool closeAfter = false;
            size_t mark = answer.rfind("<close>");
            // Only a marker at the very end counts. It is cut off before the answer is sent.
            if (mark != std::string::npos && mark + 7 == answer.size()) {
                answer.erase(mark);
                closeAfter = true;
            }
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (closeAfter) return;
        }
    }

    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> answers_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

struct Served {
    int result;
    std::string answer;  // everything the browser received
};

// Each test gets a temporary folder from LoggedRootTest, properties written there, and the globals
// the pipeline reads (vl_properties, vl_global, vl_app) set. TearDown releases them in the reverse
// order of SetUp.
class Pipeline : public vltest::LoggedRootTest {
protected:
    Pipeline() : LoggedRootTest("/tmp/vl-pipe-XXXXXX") {}

    Backend backend;
    VLAlertLog* alerts = nullptr;
    CVApp* app = nullptr;

    void SetUp() override {
        LoggedRootTest::SetUp();
        if (HasFatalFailure()) return;
        // Keep-alive 2, three allowed methods, two entry points and one open folder. The expected
        // pages and refusals below depend on these values.
        loadProperties(R"(
  <host-name>shop.example</host-name>
  <keep-alive-timeout>2</keep-alive-timeout>
  <http-methods><http-method>GET</http-method><http-method>HEAD</http-method><http-method>POST</http-method></http-methods>
  <entry-points><entry-point>/</entry-point><entry-point>/index.html</entry-point></entry-points>
  <unprotected-dirs><unprotected-dir>/static</unprotected-dir></unprotected-dirs>)");
        vl_global = VLGlobal_new();
        ASSERT_NE(vl_global, nullptr);
        alerts = VLAlertLog_new((dir / "alert.xml").c_str());
        ASSERT_NE(alerts, nullptr);
        // Every request the pipeline forwards goes to this test's Backend port.
        ASSERT_EQ(HTTPIO_init("127.0.0.1", backend.port()), 0);
        // The page and resource modules as the engine starts them, with the
        // learned data under the temporary folder.
        app = CVApp_new();
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(CVApp_parseArgv0(app, (dir / "bin" / "vl").c_str()), 1);
        vl_app = app;
        ASSERT_EQ(HTMLDoc_init(), 0);
        ASSERT_EQ(HTTPResource_init(), 0);
        HTTPResourceTree_setSaveInterval(0);
        ASSERT_EQ(HTTPResourceTree_init(), 0);
    }

    void TearDown() override {
        HTTPResourceTree_fini();
        HTTPResource_fini();
        HTMLDoc_release();
        vl_app = nullptr;
        CVApp_delete(app);
        VLAlertLog_delete(alerts);
        VLGlobal_delete(vl_global);
        vl_global = nullptr;
        VLProperties_delete(vl_properties);
        vl_properties = nullptr;
        LoggedRootTest::TearDown();
    }

    // Deletes the current properties first, then loads a file holding only body, so settings not
    // given in body are left to their defaults.
    void loadProperties(const std::string& body) {
        VLProperties_delete(vl_properties);
        fs::path file = dir / "VLProperties.xml";
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">" << body
                            << "\n</Veltra-properties>\n";
        vl_properties = VLProperties_new(file.c_str());
        ASSERT_NE(vl_properties, nullptr);
    }

    VLStats* stats() { return VLGlobal_stats(vl_global); }
    std::string alertText() { return read_text(dir / "alert.xml"); }

    // The alert log's messages once every counted alert has its record,
    // and a new, empty log (its budgets unused) in its place.
    std::vector<std::string> takeAlerts() {
        // Deleting the log writes records for alerts it was still counting, so messages are read
        // only afterwards. A fresh log then starts on a removed file.
        VLAlertLog_delete(alerts);
        std::vector<std::string> msgs;
        static const std::regex msg("<alert-msg>([^<]*)</alert-msg>");
        std::string text = alertText();
        for (std::sregex_iterator it(text.begin(), text.end(), msg), end; it != end; ++it)
            msgs.push_back((*it)[1]);
        fs::remove(dir / "alert.xml");
        alerts = VLAlertLog_new((dir / "alert.xml").c_str());
        EXPECT_NE(alerts, nullptr);
        return msgs;
    }

    // Sends the browser's bytes, closes its sending side when asked, and
    // serves the connection until the pipeline gives up.
    Served serve(const std::string& browser, bool closeSending = true) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        HTTPRequest* req = HTTPRequest_new();
        HTTPRequest_setAlertLog(req, alerts);
        HTTPRequest_setClientIp(req, "10.0.0.7");
        HTTPRequest_setThreadNum(req, 3);
        HTTPRequest_setClientSockfd(req, ends[0]);
        HTTPClient* client = HTTPClient_new();
        HTTPClient_setRequest(client, req);
        Served out{};
        std::thread t([&] { out.result = HTTPClient_process(client); });
        send(ends[1], browser.data(), browser.size(), MSG_NOSIGNAL);
        if (closeSending) shutdown(ends[1], SHUT_WR);
        out.answer = read_until_close(ends[1]);
        t.join();
        close(ends[1]);
        // The request is reset with the result of process before the client and request are
        // deleted.
        HTTPRequest_reset(req, out.result);
        HTTPClient_delete(client);
        HTTPRequest_delete(req);
        return out;
    }
};

// Each Content-Length counts its HTML body byte for byte: 64 here, 62 for the 403 page below.
const char kPage400[] =
    "HTTP/1.1 400 Bad Request\r\nContent-type: text/html\r\nConnection: close\r\nContent-Length: 64\r\n\r\n"
    "<html><head></head><body><p><b>Bad Request</b></p></body></html>";
const char kPage403[] =
    "HTTP/1.1 403 Forbidden\r\nContent-type: text/html\r\nConnection: close\r\nContent-Length: 62\r\n\r\n"
    "<html><head></head><body><p><b>Forbidden</b></p></body></html>";

// Allow lists the configured methods joined by ", ". The body is 71 bytes.
std::string page405(const std::string& allow) {
    return "HTTP/1.1 405 Method Not Allowed\r\nAllow: " + allow +
           "\r\nContent-type: text/html\r\nConnection: close\r\nContent-Length: 71\r\n\r\n"
           "<html><head></head><body><p><b>Method Not Allowed</b></p></body></html>";
}

// A five-byte page that the Backend sends for each request expected to reach it.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello";

// ---- The engine's own answers ----

// Form data is held (up to its cap) so it can be checked; any other body
// streams to the web server.
TEST(RequestBody, FormDataIsHeldUpToItsCapOtherBodiesStream) {
    // Form data of either type is held up to the cap inclusive, whatever its letter case or
    // parameters. An empty or missing type counts as form data, and one byte over the cap is too
    // large. Other types stream at any size, and a type with letters after the form name is not
    // form data.
    const long long cap = HTTPCLIENT_HELD_BODY_MAX;
    struct Case {
        const char* type;
        long long length;
        HTTPClientBodyUse use;
    } cases[] = {
        {"application/x-www-form-urlencoded", 10, HTTPCLIENT_BODY_HOLD},
        {"application/x-www-form-urlencoded; charset=utf-8", cap, HTTPCLIENT_BODY_HOLD},
        {"multipart/form-data; boundary=x", cap + 1, HTTPCLIENT_BODY_TOO_LARGE},
        {"MULTIPART/FORM-DATA", 10, HTTPCLIENT_BODY_HOLD},
        {"", 10, HTTPCLIENT_BODY_HOLD},
        {nullptr, cap + 1, HTTPCLIENT_BODY_TOO_LARGE},
        {"application/octet-stream", cap * 4, HTTPCLIENT_BODY_STREAM},
        {"application/json", 10, HTTPCLIENT_BODY_STREAM},
        {"application/x-www-form-urlencodedx", 10, HTTPCLIENT_BODY_STREAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "(none)");
        EXPECT_EQ(HTTPClient_body_use(c.type, c.length), c.use);
    }
}

TEST_F(Pipeline, RefusalPagesAreExactAndCloseTheConnection) {
    // A keep-alive browser sends a second request that must never be served.
    std::string next = "GET / HTTP/1.1\r\nHost: shop.example\r\n\r\n";
    struct Case {
        const char* request;
        std::string page;
        int result;
    } cases[] = {
        {"\r\n", kPage400, 400},                                      // empty line for a request line
        {"GET /secret.html HTTP/1.1\r\nHost: shop.example\r\n\r\n", kPage403, 403},         // nothing learned there
        {"DELETE / HTTP/1.1\r\nHost: shop.example\r\n\r\n", page405("GET, HEAD, POST"), 405},
        {"POST /index.html HTTP/1.1\r\nHost: shop.example\r\nContent-Length: 16777217\r\n\r\n",
         "HTTP/1.1 413 Content Too Large\r\nContent-type: text/html\r\nConnection: close\r\nContent-Length: 70\r\n\r\n"
         "<html><head></head><body><p><b>Content Too Large</b></p></body></html>",
         413},
        {"GET / HTTP/2.0\r\nHost: shop.example\r\n\r\n",
         "HTTP/1.1 505 HTTP Version Not Supported\r\nContent-type: text/html\r\nConnection: close\r\n"
         "Content-Length: 79\r\n\r\n<html><head></head><body><p><b>HTTP Version Not Supported</b></p></body></html>",
         505},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        Served s = serve(k.request + next);
        EXPECT_EQ(s.result, k.result);
        EXPECT_EQ(s.answer, k.page);
    }
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(Pipeline, MethodLineFollowsTheConfiguredList) {
    struct Case {
        const char* methods;
        std::string allow;
    } cases[] = {
        {"", ""},
        {"<http-method>GET</http-method>", "GET"},
        {"<http-method>GET</http-method><http-method>POST</http-method>", "GET, POST"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.methods);
        loadProperties(std::string("<http-methods>") + k.methods + "</http-methods>");
        // An empty method list gives an empty Allow value.
        Served s = serve("PUT /x HTTP/1.0\r\n\r\n");
        EXPECT_EQ(s.answer, page405(k.allow));
    }
}

TEST_F(Pipeline, OptionsIsAnsweredByTheEngine) {
    Served page = serve("OPTIONS /index.html HTTP/1.1\r\nHost: shop.example\r\n\r\nGET / HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    EXPECT_EQ(page.result, 0);
    // OPTIONS on a path is answered with Allow, OPTIONS * with Public. Both close the connection,
    // so the following GET never reaches the server, and neither counts as allowed.
    EXPECT_EQ(page.answer, "HTTP/1.1 200 OK\r\nAllow: GET, HEAD, POST\r\nConnection: close\r\n\r\n");
    Served star = serve("OPTIONS * HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    EXPECT_EQ(star.answer, "HTTP/1.1 200 OK\r\nPublic: GET, HEAD, POST\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_EQ(VLStats_allowed(stats()), 0);
}

// ---- Request line and access ----

TEST_F(Pipeline, MalformedRequestLinesAreRefusedAndCounted) {
    struct Case {
        const char* line;
        int status;
        const char* alert;
    } cases[] = {
        {"GARBAGE", 400, "malformed request line (getting method) 'GARBAGE'"},
        {"ABCDEFGHIJKLMNOPQRSTU / HTTP/1.1", 405,
         "malformed request line (method too big) 'ABCDEFGHIJKLMNOPQRSTU'"},
        {"GET /", 400, "malformed request line (getting resource) '/'"},
        {"GET / FTP/1.0", 400, "malformed request line (getting version) 'FTP/1.0'"},
        {"GET /a%2fb HTTP/1.1", 400, "malformed request line (getting resource) '/a%2fb'"},
    };
    int64_t counted = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        Served s = serve(std::string(k.line) + "\r\n\r\n");
        EXPECT_EQ(s.result, k.status);
        EXPECT_NE(s.answer.find(" " + std::to_string(k.status) + " "), std::string::npos);
        EXPECT_NE(alertText().find(k.alert), std::string::npos);
        // Each refused line adds one to the malformed count, and its alert quotes the part that
        // failed.
        EXPECT_EQ(VLStats_malformed(stats()), ++counted);
    }
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(Pipeline, TheCanonicalPathIsCheckedAndForwarded) {
    backend.answer(kOk);
    backend.answer(kOk);
    struct Case {
        const char* target;
        int result;
    } cases[] = {
        {"/index.html&x;/../secret.html", 403},   // resolves to /secret.html, not learned
        {"/static/%00/../../secret.html", 400},   // an escaped NUL is never a path
        {"/static/../secret.html", 403},
        {"/static/..%2Fsecret.html", 400},
        {"/static/./img/%2E%2E/%61.css", 0},     // /static/a.css
        {"/x/../index.html", 0},                   // the entry point /index.html
    };
    // Only the two cases whose paths resolve inside learned or open places reach the server. They
    // are forwarded with the resolved path shown below, not the target as sent.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        Served s = serve(std::string("GET ") + k.target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(s.result, k.result);
    }
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(0, seen[0].find("\r\n")), "GET /static/a.css HTTP/1.0");
    EXPECT_EQ(seen[1].substr(0, seen[1].find("\r\n")), "GET /index.html HTTP/1.0");
}

TEST_F(Pipeline, UnlearnedResourcesAreForcefulBrowsing) {
    struct Case {
        const char* target;
        int64_t forceful;
        int64_t tampering;
    } cases[] = {
        {"/secret.html", 1, 0},
        {"/?page=2", 1, 0},                      // an unknown query on an entry point
        {"/shop/list.htm?x=1", 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        int64_t before = VLStats_forcefulBrowsing(stats());
        Served s = serve(std::string("GET ") + k.target + " HTTP/1.1\r\nHost: shop.example\r\n\r\n");
        EXPECT_EQ(s.answer, kPage403);
        EXPECT_EQ(VLStats_forcefulBrowsing(stats()) - before, k.forceful);
    }
    // A resource identifier that names nothing learned is parameter tampering.
    std::string target = std::string("/list.htm?x=1&") + VLCommon_resourceIDKey() + "abc";
    Served s = serve("GET " + target + " HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    EXPECT_EQ(s.answer, kPage403);
    EXPECT_EQ(VLStats_parameterTampering(stats()), 1);
    EXPECT_NE(alertText().find("http://shop.example/list.htm?x=1 not allowed"), std::string::npos);
}

TEST_F(Pipeline, AnotherHostIsRefusedUncounted) {
    // An absolute URI for another host gets the 403 page but is not counted as blocked. The own
    // host in other letter case is accepted and forwarded with the path alone.
    Served s = serve("GET http://other.example/ HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    EXPECT_EQ(s.answer, kPage403);
    EXPECT_EQ(VLStats_blocked(stats()), 0);
    backend.answer(kOk);
    Served own = serve("GET http://SHOP.example/index.html HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(own.result, 0);
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].substr(0, seen[0].find("\r\n")), "GET /index.html HTTP/1.1");
}

TEST_F(Pipeline, QueryFormIdentifierMustNameALearnedForm) {
    VLProperties_setActionRequired(vl_properties, 0);  // the identifier alone opens the page
    std::string target = std::string("/?") + VLCommon_formIDKey() + "f00d&q=1";
    Served s = serve("GET " + target + " HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    // An unknown form identifier gets 400 and is counted, but it writes no alert record.
    EXPECT_EQ(s.answer, kPage400);
    EXPECT_EQ(VLStats_parameterTampering(stats()), 1);
    EXPECT_EQ(alertText().find("<alert>"), std::string::npos);  // counted, not alerted
}

TEST_F(Pipeline, PassiveModeAlertsAndForwards) {
    // Passive mode forwards what would be refused. The alerts record Would Deny with the status
    // the request would have got, and the malformed line reaches the server unchanged.
    VLProperties_setPassiveMode(vl_properties, 1);
    backend.answer(kOk);
    backend.answer(kOk);
    Served method = serve("PUT /secret.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(method.result, 0);
    EXPECT_NE(method.answer.find("hello"), std::string::npos);
    Served malformed = serve("GET /a%2fb HTTP/1.0\r\n\r\n");
    EXPECT_EQ(malformed.result, 0);
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(0, seen[0].find("\r\n")), "PUT /secret.html HTTP/1.0");
    EXPECT_EQ(seen[1].substr(0, seen[1].find("\r\n")), "GET /a%2fb HTTP/1.0");  // as received
    std::string a = alertText();
    EXPECT_NE(a.find("invalid method 'PUT'"), std::string::npos);
    EXPECT_NE(a.find("<action>Would Deny</action>"), std::string::npos);
    EXPECT_NE(a.find("<status-code>405</status-code>"), std::string::npos);
    EXPECT_EQ(a.find("<action>Denied</action>"), std::string::npos);
    EXPECT_EQ(VLStats_method(stats()), 0);           // the method row is not counted
    EXPECT_EQ(VLStats_forcefulBrowsing(stats()), 1);  // access still is
    EXPECT_EQ(VLStats_malformed(stats()), 1);
}

// The parser only says what is wrong with a line; the caller refuses it
// (or lets it through), so nothing is alerted or counted here.
TEST_F(Pipeline, TheRequestLineParserGivesAReasonAndRefusesNothing) {
    struct Case {
        const char* line;
        int result;
        const char* what;
        const char* text;
    } cases[] = {
        {"GARBAGE", 400, "getting method", "GARBAGE"},
        {"ABCDEFGHIJKLMNOPQRSTU / HTTP/1.1", 405, "method too big", "ABCDEFGHIJKLMNOPQRSTU"},
        {"GET /", 400, "getting resource", "/"},
        {"GET /a%2fb HTTP/1.1", 400, "getting resource", "/a%2fb"},
        {"GET / FTP/1.0", 400, "getting version", "FTP/1.0"},
        {"GET / HTTP/2.0", 505, "unsupported version", "HTTP/2.0"},
        {"GET /index.html?q=1 HTTP/1.0", 0, "", ""},
    };
    // The parser is called directly, with the request reset before each line. For a line that
    // parses, fault.what and fault.text are empty.
    HTTPRequest* req = HTTPRequest_new();
    HTTPRequest_setAlertLog(req, alerts);
    HTTPClient* client = HTTPClient_new();
    HTTPClient_setRequest(client, req);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        HTTPRequest_reset(req, 0);
        HTTPClientLineFault fault;
        EXPECT_EQ(HTTPClient_parse_request_line(client, k.line, &fault), k.result);
        EXPECT_STREQ(fault.what, k.what);
        EXPECT_EQ(fault.text, k.text);
    }
    // The last case filled the request: the resource keeps its query, and version 1.0 is stored as
    // a number.
    EXPECT_STREQ(HTTPRequest_resourceName(req), "/index.html?q=1");
    EXPECT_EQ(HTTPRequest_version(req), 1.0);
    HTTPClient_delete(client);
    HTTPRequest_delete(req);
    EXPECT_EQ(alertText().find("<alert>"), std::string::npos);
    EXPECT_EQ(activity().find("malformed"), std::string::npos);
    EXPECT_EQ(VLStats_blocked(stats()), 0);
}

// Whether a refusal lets the request through, and whether its reason is
// counted, is decided in one place for every kind of refusal.
TEST_F(Pipeline, PassiveModeDecidesEveryKindOfRefusalAlike) {
    struct Case {
        bool passive;
        unsigned how;
        int result;
        int64_t counted;
    } cases[] = {
        {false, HTTPCLIENT_REFUSE, 405, 1},
        {false, HTTPCLIENT_REFUSE_ALWAYS, 405, 1},
        {false, HTTPCLIENT_COUNT_ACTIVE, 405, 1},
        {true, HTTPCLIENT_REFUSE, 0, 1},
        {true, HTTPCLIENT_REFUSE_ALWAYS, 405, 1},
        {true, HTTPCLIENT_COUNT_ACTIVE, 0, 0},
    };
    HTTPRequest* req = HTTPRequest_new();
    HTTPClient* client = HTTPClient_new();
    HTTPClient_setRequest(client, req);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "passive " << k.passive << " how " << k.how);
        VLProperties_setPassiveMode(vl_properties, k.passive);
        HTTPRequest_reset(req, 0);
        int64_t before = VLStats_method(stats());
        EXPECT_EQ(HTTPClient_passes(k.how), k.result == 0);
        EXPECT_EQ(HTTPClient_settle(client, 405, VLSTATS_METHOD, k.how), k.result);
        EXPECT_EQ(VLStats_method(stats()) - before, k.counted);
        // A refusal is the answer's status; one let through leaves it to the web server.
        EXPECT_EQ(HTTPResponse_status(HTTPRequest_response(req)), k.result);
        // Nothing refused, nothing to decide; faults of the browser's data pass like refusals.
        EXPECT_EQ(HTTPClient_settle(client, HTTPOUTCOME_OK, VLSTATS_METHOD, k.how), HTTPOUTCOME_OK);
        // -1 as the row counts nothing, and a bad line settles like the refusal mode given with
        // it.
        EXPECT_EQ(HTTPClient_settle(client, HTTPOUTCOME_BAD_LINE, -1, k.how),
                  k.result == 0 ? HTTPOUTCOME_OK : HTTPOUTCOME_BAD_LINE);
    }
    HTTPClient_delete(client);
    HTTPRequest_delete(req);
}

// In passive mode every refusal of the request's own data lets it through,
// but what the engine cannot frame the way the web server would is refused.
TEST_F(Pipeline, PassiveModeLetsThroughAllButWhatCannotBeFramed) {
    VLProperties_setPassiveMode(vl_properties, 1);
    VLProperties_setStrictCookies(vl_properties, 1);
    VLProperties_setActionRequired(vl_properties, 0);
    std::string queryForm = std::string("/?") + VLCommon_formIDKey() + "f00d&q=1";
    std::string cookie = std::string("Cookie: a=1; ") + VLCommon_cookieIDKey() + "77\r\n";
    struct Case {
        std::string request;
        int result;
    } cases[] = {
        {"GET / HTTP/1.0\r\n" + cookie + "\r\n", 0},
        {"GET " + queryForm + " HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n", 0},
        {"GET / HTTP/1.0\r\nContent-type: multipart/form-data\r\n\r\n", 0},
        {"GET / HTTP/1.0 \r\n\r\n", 0},  // forwarded as received
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {std::string("GET /\x01 HTTP/1.0\r\n\r\n"), 400},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        // Only requests expected to pass get an answer queued, so a refused one that reached the
        // Backend would go unanswered.
        if (k.result == 0) backend.answer(kOk);
        Served s = serve(k.request);
        EXPECT_EQ(s.result, k.result);
        EXPECT_EQ(s.answer.find("hello") != std::string::npos, k.result == 0);
    }
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 4u);
    // The fourth forwarded request keeps its trailing space.
    EXPECT_EQ(seen[3].substr(0, seen[3].find("\r\n")), "GET / HTTP/1.0 ");
    EXPECT_EQ(alertText().find("<action>Denied</action>"), std::string::npos);
}

// ---- Routine refusals ----

// How many counted alerts a record of the alert log stands for; 0 for an
// alert written one by one.
int64_t counted_in(const std::string& msg) {
    // A held record begins with the number of alerts it stands for. Any other message gives 0,
    // meaning it was written on its own.
    static const std::regex held("^(\\d+) alerts? from this client since");
    std::smatch m;
    return std::regex_search(msg, m, held) ? std::stoll(m[1]) : 0;
}

// A refused request the browser makes on its own (a page script's
// background request) is a routine event: a client's first three are
// written one by one and the rest counted. The header tells, so the alert
// waits for it.
TEST_F(Pipeline, ARefusedBackgroundRequestIsARoutineEvent) {
    struct Case {
        bool passive;
        const char* line;
        size_t written;
    } cases[] = {
        {false, "Sec-Fetch-Mode: no-cors\r\n", 3},
        {false, "Sec-Purpose: prefetch\r\n", 3},
        {true, "Sec-Fetch-Mode: no-cors\r\n", 3},
        {false, "Sec-Fetch-Mode: navigate\r\n", 6},
        {false, "", 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "passive " << k.passive << " " << k.line);
        VLProperties_setPassiveMode(vl_properties, k.passive);
        // Six refused image requests come from one client address, which serve always sets, so
        // they share one alert budget.
        for (int i = 0; i < 6; ++i) {
            if (k.passive) backend.answer(kOk);
            Served s = serve("GET /img/a" + std::to_string(i) + ".png HTTP/1.1\r\nHost: shop.example\r\n" +
                             k.line + "Connection: close\r\n\r\n");
            if (k.passive) {
                EXPECT_EQ(s.result, 0);
                EXPECT_NE(s.answer.find("hello"), std::string::npos);
            } else {
                EXPECT_EQ(s.answer, kPage403);
            }
        }
        std::vector<std::string> msgs = takeAlerts();
        size_t written = 0;
        int64_t total = 0;
        for (const std::string& m : msgs) {
            // A held record adds its count and an individual one adds 1, so the total is 6 however
            // the alerts were grouped.
            written += counted_in(m) == 0;
            total += counted_in(m) ? counted_in(m) : 1;
        }
        EXPECT_EQ(written, k.written);
        EXPECT_EQ(total, 6);
    }
}

// Wherever the header of a refused request stops, its alert is written
// once, as a violation: a header that never ended tells nothing of the
// browser. Outside passive mode the request still gets its refusal.
TEST_F(Pipeline, ARefusalIsAlertedOnceWhereverTheHeaderStops) {
    std::string manyLines;
    // One header line more than the pipeline accepts.
    for (int i = 0; i < HTTPCLIENT_HEADER_LINES_MAX + 1; ++i) manyLines += "X-Line: " + std::to_string(i) + "\r\n";
    struct Case {
        std::string tail;  // after the request line and "Sec-Fetch-Mode: no-cors"
        bool closeSending;
        int passiveResult;
    } cases[] = {
        {"Host: shop.example\r\n", true, HTTPOUTCOME_CLOSED},
        {"", false, HTTPOUTCOME_CLOSED},  // a client that goes quiet
        {"X-Long: " + std::string(8200, 'a') + "\r\n\r\n", true, HTTPOUTCOME_BAD_LINE},
        {manyLines + "\r\n", true, 400},
        {"Host : shop.example\r\n\r\n", true, 400},
    };
    for (bool passive : {false, true}) {
        VLProperties_setPassiveMode(vl_properties, passive);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& k = cases[i];
            SCOPED_TRACE(testing::Message() << "passive " << passive << " case " << i);
            Served s = serve("GET /img/b" + std::to_string(i) + ".png HTTP/1.1\r\nSec-Fetch-Mode: no-cors\r\n" +
                                 k.tail,
                             k.closeSending);
            // Outside passive mode every case gets the 403 page, since the refusal was decided at
            // the request line. In passive mode the result is how the header ended.
            EXPECT_EQ(s.result, passive ? k.passiveResult : 403);
            if (!passive) {
                EXPECT_EQ(s.answer, kPage403);
            }
        }
        std::vector<std::string> msgs = takeAlerts();
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(testing::Message() << "passive " << passive << " case " << i);
            std::string uri = "/img/b" + std::to_string(i) + ".png not allowed";
            // Each refused URI appears in exactly one alert, neither repeated nor lost when the
            // header fails.
            EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(),
                                    [&](const std::string& m) { return m.find(uri) != std::string::npos; }),
                      1);
        }
    }
    EXPECT_TRUE(backend.requests().empty());
}

// ---- Header lines and body ----

TEST_F(Pipeline, PostBodiesNeedAFormIdentifierOutsideOpenResources) {
    VLProperties_setValidateForms(vl_properties, 0);
    VLProperties_setActionRequired(vl_properties, 0);  // a POST need not name a learned page
    backend.answer(kOk);
    backend.answer(kOk);
    // An empty POST to an entry point passes. Posts to a path that is not an entry point get 400:
    // with no body for "no data", and with form data lacking an identifier for "missing form id".
    Served empty = serve("POST /index.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(empty.result, 0);
    Served noData = serve("POST /form.asp HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(noData.answer, kPage400);
    Served noId = serve("POST /form.asp HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1");
    EXPECT_EQ(noId.answer, kPage400);
    // A body that is not form data cannot carry one: refused before it is read.
    Served json = serve("POST /form.asp HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n{}");
    EXPECT_EQ(json.answer, kPage400);
    std::string a = alertText();
    EXPECT_NE(a.find("no data in POST request"), std::string::npos);
    EXPECT_NE(a.find("missing form id"), std::string::npos);

    // The identifier leaves the body and the length follows.
    std::string body = std::string("a=1&") + VLCommon_formIDKey() + "f00d&b=2";
    // The identifier pair is cut out of the body, leaving "a=1&b=2", and the forwarded
    // Content-Length becomes 7.
    Served withId = serve("POST /index.html HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
    EXPECT_EQ(withId.result, 0);
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(seen[1].substr(seen[1].size() - 7), "a=1&b=2");
    EXPECT_EQ(VLStats_blocked(stats()), 0);
}

TEST_F(Pipeline, RequestsTheEngineCannotFrameAreRefusedEvenWhenPassive) {
    VLProperties_setPassiveMode(vl_properties, 1);
    // A chunked request body, two different lengths, two Host lines and two content types. None
    // can be framed the way the server would read it.
    const char* cases[] = {
        "POST /index.html HTTP/1.1\r\nHost: shop.example\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n",
        "POST /index.html HTTP/1.1\r\nHost: shop.example\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
        "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        // A server that takes the last type would read the checked body otherwise.
        "POST /index.html HTTP/1.1\r\nHost: shop.example\r\nContent-Type: multipart/form-data; boundary=x\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1",
    };
    for (const char* request : cases) {
        SCOPED_TRACE(request);
        Served s = serve(request);
        EXPECT_EQ(s.result, 400);
        EXPECT_EQ(s.answer, kPage400);
    }
    EXPECT_TRUE(backend.requests().empty());
    // Each of the four adds one to the malformed count even in passive mode.
    EXPECT_EQ(VLStats_malformed(stats()), 4);
    EXPECT_NE(alertText().find("malformed request header"), std::string::npos);
}

// Form data is checked as UTF-8 (or a single-byte charset): a body the web
// server would decode in another charset is refused.
TEST_F(Pipeline, FormDataInAForeignCharsetIsRefused) {
    auto post = [&](const std::string& type, const std::string& body) {
        return serve("POST /index.html HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    backend.answer(kOk);
    backend.answer(kOk);
    // UTF-8 and a quoted ISO-8859-1 charset pass. ibm037 on urlencoded data and utf-16 on
    // multipart are refused, and only the first two requests are forwarded.
    EXPECT_EQ(post("application/x-www-form-urlencoded; charset=UTF-8", "a=%C3%A9").result, 0);
    EXPECT_EQ(post("application/x-www-form-urlencoded; charset=\"ISO-8859-1\"", "a=%E9").result, 0);
    Served foreign = post("application/x-www-form-urlencoded; charset=ibm037", "a=b");
    EXPECT_EQ(foreign.answer, kPage400);
    Served multi = post("multipart/form-data; boundary=x; charset=utf-16", "--x--\r\n");
    EXPECT_EQ(multi.answer, kPage400);
    EXPECT_EQ(backend.requests().size(), 2u);
    EXPECT_NE(alertText().find("form data in charset 'ibm037' refused"), std::string::npos);
}

TEST_F(Pipeline, ReadFaultsEndTheConnectionWithoutAnAnswer) {
    struct Case {
        std::string request;
        int result;
    } cases[] = {
        {"GET /" + std::string(8200, 'a') + " HTTP/1.1\r\nHost: shop.example\r\n\r\n", -15},
        {"POST /index.html HTTP/1.1\r\nHost: shop.example\r\nContent-Type: multipart/form-data\r\n\r\n", -15},
        {"POST /index.html HTTP/1.1\r\nHost: shop.example\r\nContent-Length: 10\r\n\r\nshort", -11},
        {"GET / HTTP/1.1\r\nHost: shop.example\r\nUser-Agent: t\r\n", -16},  // the header never ends
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request.substr(0, 40));
        Served s = serve(k.request);
        EXPECT_EQ(s.result, k.result);
        EXPECT_TRUE(s.answer.empty());
    }
    EXPECT_TRUE(backend.requests().empty());
}

// Cookies the engine never issued (analytics, another application on the
// host) are dropped, not an attack: the alert says so with the status the
// request got, and they count as dropped cookies, not as blocked requests.
TEST_F(Pipeline, CookieLinesWithoutTheIdentifierAreDroppedOrRefused) {
    backend.answer(kOk);
    // With strict cookies off, a Cookie line lacking the identifier is removed before forwarding.
    // Its two cookies count as dropped, the request as allowed, and the alert marks Dropped with
    // the 200 the request got.
    Served lenient = serve("GET / HTTP/1.0\r\nCookie: a=1; _ga=GA1.2\r\nUser-Agent: t\r\n\r\n");
    EXPECT_EQ(lenient.result, 0);
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].find("Cookie"), std::string::npos);
    EXPECT_EQ(VLStats_cookieTampering(stats()), 0);
    EXPECT_EQ(VLStats_blocked(stats()), 0);
    EXPECT_EQ(VLStats_requests(stats()), 1);
    EXPECT_EQ(VLStats_droppedCookies(stats()), 2);
    std::string text = alertText();
    size_t at = text.find("missing cookie id");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("<action>Dropped</action>", at), std::string::npos) << text;
    EXPECT_NE(text.find("<status-code>200</status-code>", at), std::string::npos) << text;
    std::istringstream lines(activity());
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.find("CVERR") != std::string::npos && line.find("cookie id") != std::string::npos) << line;

    VLProperties_setStrictCookies(vl_properties, 1);
    // With strict cookies on, an unknown identifier gets 400 and counts as cookie tampering. The
    // alert carries that status and no Dropped action, and the dropped count stays at 2.
    Served strict = serve(std::string("GET / HTTP/1.0\r\nCookie: a=1; ") + VLCommon_cookieIDKey() + "77\r\n\r\n");
    EXPECT_EQ(strict.answer, kPage400);
    text = alertText();
    at = text.find("unknown cookie id");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text.find("<status-code>400</status-code>", at), std::string::npos) << text;
    EXPECT_EQ(text.find("<action>Dropped</action>", at), std::string::npos) << text;
    EXPECT_EQ(VLStats_cookieTampering(stats()), 1);
    EXPECT_EQ(VLStats_droppedCookies(stats()), 2);
}

// A web server that cannot be reached, answers nothing readable or nothing
// in time gets the engine's page before anything else went to the browser;
// once an answer has begun, the connection just ends.
TEST_F(Pipeline, AWebServerThatFailsGetsAGatewayPage) {
    const std::string page502 =
        "HTTP/1.1 502 Bad Gateway\r\nContent-type: text/html\r\nConnection: close\r\nContent-Length: 64\r\n\r\n"
        "<html><head></head><body><p><b>Bad Gateway</b></p></body></html>";
    const std::string page504 =
        "HTTP/1.1 504 Gateway Timeout\r\nContent-type: text/html\r\nConnection: close\r\nContent-Length: 68\r\n\r\n"
        "<html><head></head><body><p><b>Gateway Timeout</b></p></body></html>";
    const std::string get = "GET / HTTP/1.1\r\nHost: shop.example\r\n\r\n";
    // The queued answers serve the next four requests in order. The first three end in the gateway
    // page; the truncated image is relayed until the cut.
    backend.answer("<close>");                       // closes without a word
    backend.answer("hello there\r\n\r\n<close>");   // no status line
    // Unlike the image after it, this truncated HTML body still ends in the gateway page, so none
    // of it reached the browser before the cut was seen.
    backend.answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 50\r\n\r\nshort<close>");
    backend.answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 50\r\n\r\nshort<close>");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Served s = serve(get);
        EXPECT_LT(s.result, 0);
        EXPECT_EQ(s.answer, page502);
    }
    // A relayed body cut short: its header went out already.
    Served cut = serve(get);
    EXPECT_LT(cut.result, 0);
    EXPECT_EQ(cut.answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << cut.answer;
    EXPECT_EQ(cut.answer.find("502"), std::string::npos);

    // Nothing listens, and a web server that takes the request and never answers.
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(closed, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(getsockname(closed, (sockaddr*)&a, &len), 0);
    ASSERT_EQ(HTTPIO_init("127.0.0.1", ntohs(a.sin_port)), 0);
    EXPECT_EQ(serve(get).answer, page502);
    ASSERT_EQ(listen(closed, 4), 0);
    HTTPIO_setBackendTimeout(300);
    EXPECT_EQ(serve(get).answer, page504);
    HTTPIO_setBackendTimeout(0);
    close(closed);
    // The pipeline is pointed back at the Backend.
    ASSERT_EQ(HTTPIO_init("127.0.0.1", backend.port()), 0);
    EXPECT_EQ(VLStats_webServerErrors(stats()), 5);
    EXPECT_NE(activity().find("EOF reading response"), std::string::npos);
}

// An answer the engine cannot frame is no answer: the browser gets the
// gateway page, not a closed connection or a lone interim answer. One
// length said twice is one length.
TEST_F(Pipeline, MalformedAnswersGetTheGatewayPage) {
    const std::string page502 =
        "HTTP/1.1 502 Bad Gateway\r\nContent-type: text/html\r\nConnection: close\r\nContent-Length: 64\r\n\r\n"
        "<html><head></head><body><p><b>Bad Gateway</b></p></body></html>";
    // 20000 header lines, far more than the engine reads of an answer header.
    std::string manyLines = "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n";
    for (int i = 0; i < 20000; ++i) manyLines += "X-Line-" + std::to_string(i) + ": v\r\n";
    std::string endlessContinue;
    for (int i = 0; i < 1000; ++i) endlessContinue += "HTTP/1.1 100 Continue\r\n\r\n";
    struct Case {
        const char* name;
        std::string answer;
        bool framed;
    } cases[] = {
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nGIF89", false},
        {"a negative length", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: -5\r\n\r\nhello", false},
        {"a length past any number", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 99999999999999999999\r\n\r\n", false},
        {"20000 header lines", manyLines + "Content-Length: 3\r\n\r\nGIF", false},
        {"endless 100 Continue", endlessContinue + kOk, false},
        {"one length said twice", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nGIF", true},
    };
    long long errors = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        backend.answer(k.answer + "<close>");
        Served s = serve("GET / HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
        if (k.framed) {
            EXPECT_EQ(s.result, 0);
            // The two equal lengths reach the browser as one Content-Length line.
            EXPECT_EQ(s.answer, "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 3\r\n\r\nGIF");
            continue;
        }
        EXPECT_LT(s.result, 0);
        EXPECT_EQ(s.answer, page502);
        // Each unframed answer adds one web server error.
        EXPECT_EQ(VLStats_webServerErrors(stats()), ++errors);
    }
}

TEST_F(Pipeline, ExpectContinueIsAnsweredBeforeTheBody) {
    VLProperties_setValidateForms(vl_properties, 0);
    backend.answer(kOk);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    HTTPRequest* req = HTTPRequest_new();
    HTTPRequest_setClientSockfd(req, ends[0]);
    HTTPClient* client = HTTPClient_new();
    HTTPClient_setRequest(client, req);
    std::atomic<int> result{1};
    // The body is sent only after the interim answer is received, so a pipeline that waited for
    // the body before answering would fail the poll.
    std::thread t([&] { result = HTTPClient_process(client); });
    std::string body = "a=1";
    std::string head = "POST /static/up HTTP/1.1\r\nHost: shop.example\r\nExpect: 100-continue\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    send(ends[1], head.data(), head.size(), 0);
    char buf[64] = {};
    pollfd p{ends[1], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ssize_t n = recv(ends[1], buf, sizeof buf - 1, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "HTTP/1.1 100 Continue\r\n\r\n");
    send(ends[1], body.data(), body.size(), 0);
    std::string rest = read_until_close(ends[1]);
    close(ends[1]);
    t.join();
    EXPECT_EQ(result, 0);
    EXPECT_NE(rest.find("hello"), std::string::npos);
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The Expect line is removed from the forwarded request.
    EXPECT_EQ(seen[0].find("Expect"), std::string::npos);
    HTTPClient_delete(client);
    HTTPRequest_delete(req);
}

// ---- The connection ----

TEST_F(Pipeline, KeepAliveServesPipelinedRequestsUntilClose) {
    backend.answer(kOk);
    backend.answer(kOk);
    backend.answer(kOk);
    // The second request asks to close, so the third is never forwarded. Two Backend requests, two
    // pages and two allowed requests result, and the third queued answer is unused.
    Served s = serve(
        "GET / HTTP/1.1\r\nHost: shop.example\r\n\r\n"
        "GET /index.html HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n"
        "GET / HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(backend.requests().size(), 2u);
    size_t first = s.answer.find("hello");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(s.answer.find("hello", first + 5), std::string::npos);
    EXPECT_EQ(VLStats_allowed(stats()), 2);
}

TEST_F(Pipeline, ABrowserThatSendsNothingEndsTheLoopQuietly) {
    Served s = serve("");
    // -16 is the end-of-data result, and a connection that carried nothing logs no byte count.
    EXPECT_EQ(s.result, -16);
    EXPECT_TRUE(s.answer.empty());
    EXPECT_EQ(activity().find("bytes read"), std::string::npos);
}

// ---- Framing of the answer ----

TEST_F(Pipeline, BodilessAnswersAreNotReadAndKeepTheConnection) {
    struct Case {
        const char* method;
        const char* answer;
        // Answers to 304, 204 and HEAD carry no body, so the second request's page follows right
        // after the head. An HTML HEAD loses its Content-Length, while an image HEAD keeps it.
        const char* relayed;  // none: as the web server sent it
    } cases[] = {
        {"GET", "HTTP/1.1 304 Not Modified\r\nContent-Type: text/html\r\n\r\n", nullptr},
        {"GET", "HTTP/1.1 204 No Content\r\nContent-Type: text/html\r\n\r\n", nullptr},
        // The engine rewrites pages: the web server's length is not the one a GET would bring.
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 10\r\n\r\n", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer);
        backend.answer(k.answer);
        backend.answer(kOk);
        Served s = serve(std::string(k.method) +
                         " / HTTP/1.1\r\nHost: shop.example\r\n\r\nGET / HTTP/1.1\r\nHost: shop.example\r\n"
                         "Connection: close\r\n\r\n");
        std::string relayed = k.relayed ? k.relayed : k.answer;
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.answer.substr(0, relayed.size()), relayed);
        EXPECT_EQ(s.answer.substr(relayed.size()), kOk);
    }
}

TEST_F(Pipeline, BodiesWithoutLengthAreRelayedToTheEndAndClose) {
    struct Case {
        const char* head;
        std::string body;
        const char* length;  // the length the browser is told, if any
    } cases[] = {
        {"HTTP/1.1 500 Oops\r\nContent-Type: image/png\r\n\r\n", "abc", nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n", std::string(20000, 'z'), nullptr},
        {"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n", "<p>gone</p>", "Content-Length: 11\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.head);
        size_t before = backend.requests().size();
        backend.answer(std::string(k.head) + k.body + "<close>");
        Served s = serve("GET / HTTP/1.1\r\nHost: shop.example\r\n\r\nGET / HTTP/1.1\r\nHost: shop.example\r\n\r\n");
        EXPECT_EQ(s.result, 0);
        ASSERT_GE(s.answer.size(), k.body.size());
        EXPECT_EQ(s.answer.substr(s.answer.size() - k.body.size()), k.body);
        if (k.length) {
            EXPECT_NE(s.answer.find(k.length), std::string::npos);
        }
        EXPECT_EQ(backend.requests().size(), before + 1);  // the second request is never forwarded
    }
}

TEST_F(Pipeline, ChunkedAnswersAreRelayedChunkByChunkWithTrailersConsumed) {
    const char* types[] = {"image/gif", "text/html"};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        backend.answer(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "5;ext=1\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n");
        backend.answer(kOk);
        Served s = serve("GET / HTTP/1.1\r\nHost: shop.example\r\n\r\nGET / HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(s.result, 0);
        std::string body = "5\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n";
        size_t at = s.answer.find(body);
        ASSERT_NE(at, std::string::npos) << s.answer;
        EXPECT_EQ(s.answer.substr(at + body.size()), kOk);  // the next answer follows at once
    }
}

TEST_F(Pipeline, BrokenChunkSizesEndTheConnection) {
    backend.answer("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    // A chunk size that is not hexadecimal ends the connection with -6.
    Served s = serve("GET / HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    EXPECT_EQ(s.result, -6);
}

TEST_F(Pipeline, AHeaderLineOfExactlyOneReadDoesNotEndTheHeader) {
    // The line without its CRLF is 8191 bytes, filling one read exactly. The header must not be
    // taken as ended there.
    std::string value(8191 - strlen("X-Long: "), 'v');
    backend.answer("HTTP/1.1 200 OK\r\nX-Long: " + value + "\r\nContent-Type: image/gif\r\nContent-Length: 3\r\n\r\nGIF");
    Served s = serve("GET / HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(s.result, 0);
    EXPECT_NE(s.answer.find("X-Long: " + value + "\r\n"), std::string::npos);
    EXPECT_EQ(s.answer.substr(s.answer.size() - 3), "GIF");
}

// ---- Pages: learned and rewritten ----

// An answer as a browser reads it: the head, and the body framed by its
// chunks, its Content-Length or the close.
struct Answer {
    std::string head;
    std::string body;
    std::vector<size_t> chunks;  // sizes in order, the final 0 not included
    bool chunked = false;
    bool complete = false;
};

// Matches a name only after a CRLF and before exactly ": ", in the same letter case. It returns ""
// when the name is absent.
std::string header_value(const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
}

// complete holds when a chunked body ends with the zero chunk followed by a bare CRLF, or when a
// plain body's size equals its Content-Length or no length is given. A chunk size that is not
// hexadecimal makes stoul throw, which fails the test.
Answer parse_answer(const std::string& raw) {
    Answer a;
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    a.head = raw.substr(0, end + 4);
    const std::string rest = raw.substr(end + 4);
    if (header_value(a.head, "Transfer-Encoding") == "chunked") {
        a.chunked = true;
        for (size_t at = 0;;) {
            size_t eol = rest.find("\r\n", at);
            if (eol == std::string::npos) return a;
            size_t size = std::stoul(rest.substr(at, eol - at), nullptr, 16);
            at = eol + 2;
            if (size == 0) {
                a.complete = rest.substr(at) == "\r\n";
                return a;
            }
            // A chunk whose data or closing CRLF is missing leaves complete false.
            if (at + size + 2 > rest.size() || rest.compare(at + size, 2, "\r\n") != 0) return a;
            a.body += rest.substr(at, size);
            a.chunks.push_back(size);
            at += size + 2;
        }
    }
    std::string length = header_value(a.head, "Content-Length");
    a.body = rest;
    a.complete = length.empty() || std::stoul(length) == rest.size();
    return a;
}

// The learned identifier of key, or "" when it has none or is not learned.
std::string learned_id(const std::string& key) {
    // find can return null. The record it returns is deleted here once its identifier is copied.
    HTTPResource* r = HTTPResourceTree_find(key.c_str());
    std::string id = r && HTTPResource_ID(r) ? HTTPResource_ID(r) : "";
    HTTPResource_delete(r);
    return id;
}

// Chunk sizes in lower-case hexadecimal without leading zeros, as the chunked answers below need.
std::string hex(size_t n) {
    char buf[32];
    snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

TEST_F(Pipeline, PagesAreLearnedAndRewrittenAlikeWhateverTheirFraming) {
    // A link with a query (it gets the identifier), an image, a link without
    // query, and an unfinished tag at the very end.
    const std::string page =
        "<html><body><a href=\"list.htm?x=1\">L</a> <img src=\"/img/a.gif\"> "
        "<a href='about.html'>A</a></body></html><p";
    // The second chunk holds only the start of the link's tag, so it
    // rewrites to nothing; the identifier lands in the third.
    const std::vector<std::string> pieces = {"<html><body>", "<a href=\"list.htm", page.substr(29)};
    ASSERT_EQ(pieces[0] + pieces[1] + pieces[2], page);
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const std::string& p : pieces) chunked += hex(p.size()) + "\r\n" + p + "\r\n";
    chunked += "0\r\n\r\n";
    struct Case {
        const char* framing;
        std::string answer;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                       "\r\n\r\n" + page},
        {"chunked", chunked},
        {"to the close", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + page + "<close>"},
    };
    std::vector<std::string> bodies;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.framing);
        backend.answer(k.answer);
        Served s = serve("GET /index.html HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(s.result, 0);
        Answer a = parse_answer(s.answer);
        ASSERT_TRUE(a.complete) << s.answer;
        // The rewritten chunked body goes out as the 12-byte first piece, then all but its last 14
        // bytes, then the 2 bytes of "<p". The second piece rewrote to nothing and is not sent as
        // a chunk.
        if (a.chunked) {
            // No empty chunk ends the body early; the held "<p" goes last.
            EXPECT_EQ(a.chunks, (std::vector<size_t>{12, a.body.size() - 14, 2}));
        } else {
            EXPECT_EQ(header_value(a.head, "Content-Length"), std::to_string(a.body.size()));
        }
        bodies.push_back(a.body);
    }
    // The link with a query gets an identifier, learned under its key without a leading slash.
    const std::string id = learned_id("list.htm?x=1");
    ASSERT_FALSE(id.empty());
    const std::string idParam = std::string(HTTPResource_idName()) + id;
    std::string expected = page;
    // The identifier parameter goes right after "?x=1", extending the link's query, and all three
    // framings must give this same body.
    expected.insert(page.find("?x=1") + 4, idParam);
    for (const std::string& body : bodies) EXPECT_EQ(body, expected);

    // What the page offered is open; anything else is refused.
    struct Follow {
        std::string target;
        const char* forwarded;  // the request line the web server gets, none when refused
    } follows[] = {
        {"/list.htm?x=1" + idParam, "GET /list.htm?x=1 HTTP/1.1"},
        {"/img/a.gif", "GET /img/a.gif HTTP/1.1"},
        {"/about.html", "GET /about.html HTTP/1.1"},
        {"/list.htm?x=1" + std::string(HTTPResource_idName()) + "0bad", nullptr},
        {"/list.htm?x=2", nullptr},
        {"/other.html", nullptr},
    };
    // Only the three links the page offered are forwarded, without the identifier. A wrong
    // identifier, another query and an unlinked page all get the 403 page.
    for (const Follow& f : follows) {
        SCOPED_TRACE(f.target);
        size_t before = backend.requests().size();
        if (f.forwarded) backend.answer(kOk);
        Served s = serve("GET " + f.target + " HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
        auto seen = backend.requests();
        if (!f.forwarded) {
            EXPECT_EQ(s.answer, kPage403);
            EXPECT_EQ(seen.size(), before);
            continue;
        }
        EXPECT_EQ(s.result, 0);
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().substr(0, seen.back().find("\r\n")), f.forwarded);
    }
}

// A style sheet opens what it names whatever its framing: its body goes to
// the browser as it came (chunks keep their sizes) and its url() and
// @import targets are learned, resolved against the sheet. A sheet without
// status 200 is relayed unlearned.
TEST_F(Pipeline, StyleSheetsAreLearnedWhateverTheirFraming) {
    struct Case {
        const char* name;
        const char* status;
        const char* type;
        std::vector<std::string> chunks;  // empty: the body is sent with its length
        bool toClose;                     // no length: the body ends with the close
        bool learned;
    } cases[] = {
        {"length", "200 OK", "text/css", {}, false, true},
        {"chunked", "200 OK", "text/css", {"div{background:url(", "img/", "b.gif)}\n@import \"more.css\";"}, false, true},
        {"chunked with a charset", "200 OK", "text/css; charset=utf-8", {"p{x:url('/img/c", ".png')}"}, false, true},
        {"to the close", "200 OK", "text/css", {}, true, true},
        {"chunked, not found", "404 Not Found", "text/css", {"p{x:url(/img/gone.gif)}"}, false, false},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case names its own image, so what one case teaches cannot satisfy another.
        const std::string img = "img/s" + std::to_string(++n) + ".gif";
        std::string body;
        for (const std::string& c : k.chunks) body += c;
        // Sheets without chunks write URL( in capitals, with spaces and quotes around the target.
        if (k.chunks.empty()) body = "body { background: URL( '/" + img + "' ) }";
        std::string head = std::string("HTTP/1.1 ") + k.status + "\r\nContent-Type: " + k.type + "\r\n";
        std::string answer;
        if (!k.chunks.empty()) {
            answer = head + "Transfer-Encoding: chunked\r\n\r\n";
            for (const std::string& c : k.chunks) answer += hex(c.size()) + "\r\n" + c + "\r\n";
            answer += "0\r\n\r\n";
        } else if (k.toClose) {
            answer = head + "\r\n" + body + "<close>";
        } else {
            answer = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        }
        backend.answer(answer);
        Served s = serve("GET /static/css/s.css HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(s.result, 0);
        Answer a = parse_answer(s.answer);
        ASSERT_TRUE(a.complete) << s.answer;
        EXPECT_EQ(a.body, body);
        std::vector<size_t> sizes;
        for (const std::string& c : k.chunks) sizes.push_back(c.size());
        EXPECT_EQ(a.chunks, sizes);
        std::vector<std::string> targets = {img};
        // Relative targets resolve against the sheet's folder static/css, while the absolute
        // /img/c.png does not. Keys carry no leading slash.
        if (k.chunks.size() == 3) targets = {"static/css/img/b.gif", "static/css/more.css"};
        if (k.chunks.size() == 2) targets = {"img/c.png"};
        if (!k.learned) targets = {"img/gone.gif"};
        // The 404 sheet is relayed but teaches nothing, so its target stays unknown.
        for (const std::string& t : targets) EXPECT_EQ(HTTPClient_is_known_resource(t.c_str()), k.learned ? 1 : 0) << t;
    }
}

// An empty sheet has nothing to read: it is answered at once and the
// connection serves the next request.
TEST_F(Pipeline, AnEmptyStyleSheetKeepsTheConnection) {
    backend.answer("HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 0\r\n\r\n");
    backend.answer(kOk);
    Served s = serve("GET /static/e.css HTTP/1.1\r\nHost: shop.example\r\n\r\n"
                     "GET / HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(s.result, 0);
    // A length of 0 answers the sheet whole, and the next request is served on the same
    // connection.
    EXPECT_EQ(s.answer, "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 0\r\n\r\n" + std::string(kOk));
    EXPECT_EQ(backend.requests().size(), 2u);
}

TEST_F(Pipeline, PagesOfOneConnectionKeepTheirOwnBytesWhateverCameBefore) {
    // A long page, a short one, then one between: each answer carries its
    // own page whole, with its own length, nothing of the one before.
    const std::string pages[] = {"<html><body><p>" + std::string(3000, 'a') + "</p></body></html>",
                                 "<html><body>b</body></html>",
                                 "<html><body><p>" + std::string(900, 'c') + "</p></body></html>"};
    std::string requests;
    for (const std::string& page : pages) {
        backend.answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                       "\r\n\r\n" + page);
        requests += "GET / HTTP/1.1\r\nHost: shop.example\r\n\r\n";
    }
    Served s = serve(requests + "GET / HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
    // The fourth request has no queued answer, so the Backend records it and closes the connection
    // without answering.
    EXPECT_EQ(backend.requests().size(), 4u);
    size_t at = 0;
    for (const std::string& page : pages) {
        size_t head = s.answer.find("HTTP/1.1 200", at);
        ASSERT_NE(head, std::string::npos);
        size_t body = s.answer.find("\r\n\r\n", head);
        ASSERT_NE(body, std::string::npos);
        // Each page is parsed from its own slice, so bytes carried over from the page before would
        // show as a mismatch.
        Answer a = parse_answer(s.answer.substr(head, body + 4 + page.size() - head));
        EXPECT_EQ(a.body, page);
        EXPECT_EQ(header_value(a.head, "Content-Length"), std::to_string(page.size()));
        at = body + 4 + page.size();
    }
}

TEST_F(Pipeline, OnlyHtmlPagesAreLearnedFromTheirFirstByte) {
    struct Case {
        const char* type;
        const char* before;  // page text before the link
        bool learned;
    } cases[] = {
        {"text/html", "", true},
        {"Text/HTML; charset=utf-8", "", true},
        {"text/html ;charset=utf-8", "", true},
        {"text/plain", "", false},
        {"text/plain", "<html>", true},  // it becomes a page at its first html tag
        {"application/xhtml+xml", "", false},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.type) + " " + k.before);
        const std::string link = "f" + std::to_string(++n) + ".htm?q=1";
        const std::string page = std::string(k.before) + "<a href=\"" + link + "\">f</a>";
        backend.answer(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + k.type +
                       "\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page);
        Served s = serve("GET / HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(s.result, 0);
        const std::string id = learned_id(link);
        EXPECT_EQ(!id.empty(), k.learned);
        std::string expected = page;
        // A learned link gets the identifier parameter right before its closing quote.
        if (k.learned) expected.insert(expected.find("\">f"), std::string(HTTPResource_idName()) + id);
        Answer a = parse_answer(s.answer);
        EXPECT_TRUE(a.complete);
        EXPECT_EQ(a.body, expected);
    }
}

}  // namespace
