// The request record: alert records built from its state, what a reset
// keeps and drops, and the graceful close of the browser connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "CVLog.h"
#include "HTTPCache.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "HTTPStats.h"
#include "VLAlertLog.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLURL.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh state root holding an activity log, a properties file naming the host,
// and an alert log written to alert.xml. It also gets a request bound to that alert log with
// client IP 10.1.2.3. TearDown releases these in reverse order and resets the global vl_properties
// to null so that no later test reads a deleted object.
class RequestRecord : public ::testing::Test {
protected:
    fs::path dir;
    VLAlertLog* alerts = nullptr;
    HTTPRequest* req = nullptr;

    void SetUp() override {
        dir = vltest::make_state_root("/tmp/vl-req-XXXXXX");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(CVLog_new((dir / "activity.log").c_str(), 1), 1);
        fs::path props = dir / "VLProperties.xml";
        std::ofstream(props) << "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">"
                                "<host-name>shop.example</host-name></Veltra-properties>\n";
        // The properties go into the global vl_properties, not a fixture field; the alert test
        // switches passive mode on that global and sees the alert's action change.
        vl_properties = VLProperties_new(props.c_str());
        ASSERT_NE(vl_properties, nullptr);
        alerts = VLAlertLog_new((dir / "alert.xml").c_str());
        ASSERT_NE(alerts, nullptr);
        req = HTTPRequest_new();
        ASSERT_NE(req, nullptr);
        HTTPRequest_setAlertLog(req, alerts);
        HTTPRequest_setClientIp(req, "10.1.2.3");
    }
    void TearDown() override {
        HTTPRequest_delete(req);
        VLAlertLog_delete(alerts);
        VLProperties_delete(vl_properties);
        vl_properties = nullptr;
        CVLog_delete();
        vltest::remove_tree(dir);
    }
    // Returns the whole alert file as written so far; tests search it for fragments and compare
    // positions instead of parsing it.
    std::string alertText() { return vltest::read_text(dir / "alert.xml"); }
    // Gives the record the request "GET /a.htm?x=1 HTTP/1.1" as the pipeline would.
    void takeRequest() {
        ASSERT_TRUE(HTTPRequest_setRequestLine(req, "GET /a.htm?x=1 HTTP/1.1"));
        HTTPRequest_setMethod(req, "GET");
        HTTPRequest_setMethodType(req, method_kind("GET"));
        char target[] = "/a.htm?x=1";
        // Resetting the URL before parsing means a second call starts from an empty URL, with
        // nothing left from an earlier target.
        VLURL_reset(HTTPRequest_getURL(req));
        ASSERT_TRUE(VLURL_parse(HTTPRequest_getURL(req), target));
    }
};

// Passive mode turns a 403 with no action into "Would Deny", a given action ("Filtered") is
// written as given, and with passive mode off a 403 with no action becomes "Denied". The message
// is XML-escaped, so "x<y&z" becomes "x&lt;y&amp;z".
TEST_F(RequestRecord, AlertRecordsCarryTheRequestAndTheActionByMode) {
    takeRequest();
    HTTPResponse_setStatus(HTTPRequest_response(req), 200);  // the alert says the status it is given
    VLProperties_setPassiveMode(vl_properties, 1);
    HTTPRequest_logAlert(req, 403, nullptr, "%s not allowed", "x<y&z");
    HTTPRequest_logAlert(req, 200, "Filtered", "%s", "field filtered");
    VLProperties_setPassiveMode(vl_properties, 0);
    HTTPRequest_logAlert(req, 400, nullptr, "%s", "%d %s");  // a finished text is never a format

    std::string a = alertText();
    EXPECT_NE(a.find("<alert-msg>x&lt;y&amp;z not allowed</alert-msg>"), std::string::npos);
    EXPECT_NE(a.find("<ip>10.1.2.3</ip>"), std::string::npos);
    EXPECT_NE(a.find("<request>GET /a.htm?x=1 HTTP/1.1</request>"), std::string::npos);
    EXPECT_NE(a.find("<request-URI>/a.htm?x=1</request-URI>"), std::string::npos);
    EXPECT_NE(a.find("<method>GET</method>"), std::string::npos);
    // The exact "\n\t\t" between elements pins one record's layout: action, request-URI, method,
    // then status-code. A change in indentation or element order fails this check alone.
    EXPECT_NE(a.find("<action>Would Deny</action>\n\t\t<request-URI>/a.htm?x=1</request-URI>\n\t\t<method>GET</"
                     "method>\n\t\t<status-code>403</status-code>"),
              std::string::npos);
    EXPECT_NE(a.find("<action>Filtered</action>"), std::string::npos);
    EXPECT_NE(a.find("<status-code>200</status-code>"), std::string::npos);
    EXPECT_NE(a.find("<alert-msg>%d %s</alert-msg>"), std::string::npos);
    EXPECT_NE(a.find("<action>Denied</action>"), std::string::npos);
}

// While the header is read, an alert that the header may make a routine
// event waits for its end, and the alerts after it wait behind it; each is
// written once, also when the request ends without the header's end.
TEST_F(RequestRecord, AlertsTheHeaderDecidesWaitForItsEndInOrder) {
    takeRequest();
    // Counts every occurrence of the full alert-msg element for msg, so an alert written twice is
    // caught as well as one never written.
    auto count = [this](const std::string& msg) {
        std::string a = alertText(), tag = "<alert-msg>" + msg + "</alert-msg>";
        size_t n = 0;
        for (size_t at = a.find(tag); at != std::string::npos; at = a.find(tag, at + 1)) ++n;
        return n;
    };
    HTTPRequest_beginHeader(req);
    HTTPRequest_logAlert(req, 400, nullptr, "%s", "bad line");      // a violation whatever follows
    HTTPRequest_logAlert(req, 403, nullptr, "%s", "not allowed");   // a GET refused: the header decides
    HTTPRequest_logAlert(req, 400, nullptr, "%s", "bad cookie");    // waits behind it
    EXPECT_EQ(count("bad line"), 1u);
    EXPECT_EQ(count("not allowed") + count("bad cookie"), 0u);
    // holdsAlert reports that the 403 and the alert queued behind it are still waiting; only the
    // 400 for the bad line has reached the file.
    EXPECT_TRUE(HTTPRequest_holdsAlert(req));
    // endHeader with 1 writes the held alerts; the position checks below show file order stays bad
    // line, not allowed, bad cookie.
    HTTPRequest_endHeader(req, 1);
    EXPECT_FALSE(HTTPRequest_holdsAlert(req));
    std::string a = alertText();
    ASSERT_NE(a.find("not allowed"), std::string::npos);
    EXPECT_LT(a.find("bad line"), a.find("not allowed"));
    EXPECT_LT(a.find("not allowed"), a.find("bad cookie"));
    EXPECT_NE(a.find("<status-code>403</status-code>"), std::string::npos);

    // A request that ends before its header does.
    HTTPRequest_beginHeader(req);
    HTTPRequest_logAlert(req, 403, nullptr, "%s", "cut short");
    // A negative reset before the header ends still writes the held alert exactly once, and the
    // later endHeader with 0 adds no second copy. "not allowed" staying at one shows that alerts
    // already written are not written again.
    HTTPRequest_reset(req, -16);
    HTTPRequest_endHeader(req, 0);
    EXPECT_EQ(count("cut short"), 1u);
    EXPECT_EQ(count("not allowed"), 1u);
}

// reset with 0 adds the cache's byte counts to the stats and clears method, method type, request
// line, form and resource IDs and the ids flag. A negative reset discards the counts instead of
// adding them.
TEST_F(RequestRecord, ResetAddsByteCountsOnlyAfterSuccessAndForgetsTheRequest) {
    int ends[2];
    // A socket pair gives the client cache a real descriptor: 4 bytes sent on ends[1] are read
    // through the cache and 6 are flushed back, so the counters become 4 from the client and 6 to
    // it.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    HTTPRequest_setClientSockfd(req, ends[0]);
    HTTPCache* cc = HTTPRequest_clientCache(req);
    HTTPStats* st = HTTPRequest_stats(req);
    HTTPStats_start(st);

    // A request whose answer went out: 4 bytes in, 6 out.
    ASSERT_EQ(send(ends[1], "ping", 4, 0), 4);
    char buf[8];
    ASSERT_EQ(HTTPCache_readBuffer(cc, buf, 4), 4);
    ASSERT_EQ(HTTPCache_writeBuffer(cc, "answer", 6), 6);
    ASSERT_TRUE(HTTPCache_flush(cc));
    takeRequest();
    HTTPRequest_setFormID(req, "f1");
    HTTPRequest_setResourceID(req, "r1");
    HTTPRequest_setIdsPresent(req, 1);
    HTTPRequest_reset(req, 0);
    EXPECT_EQ(HTTPStats_counter(st, HTTPSTATS_BYTES_FROM_CLIENT), 4);
    EXPECT_EQ(HTTPStats_counter(st, HTTPSTATS_BYTES_TO_CLIENT), 6);
    EXPECT_EQ(HTTPRequest_methodType(req), 0);
    EXPECT_STREQ(HTTPRequest_method(req), "");
    EXPECT_FALSE(HTTPRequest_hasRequestLine(req));
    EXPECT_EQ(HTTPRequest_formID(req), nullptr);
    EXPECT_EQ(HTTPRequest_resourceID(req), nullptr);
    EXPECT_FALSE(HTTPRequest_idsPresent(req));

    // A failed request: its bytes are not added, and the next one starts at 0.
    ASSERT_EQ(HTTPCache_writeBuffer(cc, "xx", 2), 2);
    ASSERT_TRUE(HTTPCache_flush(cc));
    // After the failed reset the to-client counter stays at 6, not 8, because the 2 bytes "xx" are
    // dropped and bytesWritten starts again at 0.
    HTTPRequest_reset(req, -5);
    EXPECT_EQ(HTTPStats_counter(st, HTTPSTATS_BYTES_TO_CLIENT), 6);
    EXPECT_EQ(HTTPCache_bytesWritten(cc), 0);
    // The record is given -1 before the test closes ends[0], so it no longer holds a descriptor
    // that is about to be closed.
    HTTPRequest_setClientSockfd(req, -1);
    close(ends[0]);
    close(ends[1]);
}

// The browser has 4096 bytes the engine never read. The close must still deliver the whole
// 50000-byte page and end with an orderly end of stream (recv returns 0), not a reset. Afterwards
// the record's descriptor is -1.
TEST_F(RequestRecord, ClosingLetsTheAnswerArriveDespiteUnreadInput) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free loopback port; getsockname
    // writes it back into a for the connect below.
    ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(listener, (sockaddr*)&a, &len);
    ASSERT_EQ(listen(listener, 1), 0);
    int browser = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(browser, (sockaddr*)&a, sizeof a), 0);
    int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    close(listener);

    // The browser sent more than the engine read; the engine answers and closes.
    std::string junk(4096, 'j');
    ASSERT_EQ(send(browser, junk.data(), junk.size(), 0), (ssize_t)junk.size());
    std::string page(50000, 'p');
    HTTPRequest_setClientSockfd(req, served);
    // Writing and closing run on their own thread because 50000 bytes can exceed the socket
    // buffers; the write may block until the loop below reads.
    std::thread closer([&] {
        HTTPCache_writeBuffer(HTTPRequest_clientCache(req), page.data(), (long long)page.size());
        HTTPRequest_closeClientSocket(req);
    });
    std::string got;
    char buf[8192];
    for (;;) {
        pollfd p{browser, POLLIN, 0};
        // The 5-second wait bounds the test if the end never comes; a timeout ends the loop and
        // the page comparison then fails.
        if (poll(&p, 1, 5000) <= 0) break;
        ssize_t n = recv(browser, buf, sizeof buf, 0);
        if (n <= 0) {
            // A negative n is a receive error such as a reset; only 0, the peer's orderly close,
            // is an accepted end.
            EXPECT_EQ(n, 0) << "the browser saw a reset: " << strerror(errno);
            break;
        }
        got.append(buf, (size_t)n);
    }
    close(browser);
    closer.join();
    EXPECT_EQ(got, page);
    EXPECT_EQ(HTTPRequest_clientSockfd(req), -1);
}

}  // namespace
