// Header blocks: fields, the request and response rules, framing refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CVApp.h"

#include "HTTPHeader.h"
#include "HTTPIO.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "HTTPResponse.h"
#include "HTTPRootList.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLURL.h"
#include "vltest.h"

namespace {

// ---- Learned resources seen by the rules ----
void learnWithForm(const char* key) {
    // Records key as a learned page, sets its Hff flag and writes it to the tree;
    // ConditionalLinesByPage relies on this to tell a form page from a plain one.
    HTTPResource* r = VLCommon_addResource(key, 0);
    ASSERT_NE(r, nullptr);
    HTTPResource_setHff(r, 1);
    EXPECT_EQ(HTTPResourceTree_update(r), 0);
    HTTPResource_delete(r);
}
// Looks key up in the learned tree. When id is given it is filled with the record's identifier, or
// left empty if the record has none, and the record is then freed.
bool learned(const char* key, std::string* id = nullptr) {
    HTTPResource* r = HTTPResourceTree_find(key);
    if (!r) return false;
    if (id) *id = HTTPResource_ID(r) ? HTTPResource_ID(r) : "";
    HTTPResource_delete(r);
    return true;
}

// Each test has its own state directory and a fresh app and resource store. Properties name a
// single root "/start.htm", the engine's host name, the web server's name with port 8080, and a
// hidden server identity.
class Header : public ::testing::Test {
protected:
    VLProperties* props = nullptr;
    HTTPHeader* h = nullptr;
    std::filesystem::path dir;

    void SetUp() override {
        // The learned resources live in a store of their own for each test.
        dir = vltest::make_state_root("/tmp/vl-header-XXXXXX");
        ASSERT_FALSE(dir.empty());
        vl_app = CVApp_new();
        ASSERT_EQ(CVApp_parseArgv0(vl_app, (dir / "vl").c_str()), 1);
        HTTPResourceTree_setSaveInterval(0);
        ASSERT_EQ(HTTPResource_init(), 0);
        ASSERT_EQ(HTTPResourceTree_init(), 0);

        props = new VLProperties;
        props->rootList = HTTPRootList_new();
        HTTPRoot* root = HTTPRoot_new();
        HTTPRoot_setURL(root, "/start.htm");
        HTTPRootList_add(props->rootList, root);
        VLProperties_setHostName(props, "shop.example");
        VLProperties_setWebServerName(props, "backend.internal:8080");
        VLProperties_setHideServerIdentity(props, 1);
        vl_properties = props;
        // The web server is parsed with 80 as its default port, so the same host without ":8080"
        // counts as another server in LocationTargets.
        ASSERT_EQ(HTTPIO_parse_remote_URL("backend.internal:8080", 80), 0);
        h = HTTPHeader_new();
        ASSERT_NE(h, nullptr);
    }
    // Tears down in the reverse order of SetUp, finishing with the directory that held the store.
    void TearDown() override {
        HTTPHeader_delete(h);
        vl_properties = nullptr;
        delete props;
        HTTPResourceTree_fini();
        HTTPResource_fini();
        CVApp_delete(vl_app);
        vl_app = nullptr;
        vltest::remove_tree(dir);
    }

    // A request block for target, with the request line already in.
    void request(const char* target) {
        HTTPHeader_setRequestType(h);
        std::string t = target;
        ASSERT_EQ(VLURL_parse(HTTPHeader_getURL(h), t.data()), 1);
        ASSERT_EQ(HTTPHeader_putLine(h, ("GET " + std::string(target) + " HTTP/1.1").c_str()), 1);
    }
    // A response block answering a request for base.
    VLURL* base = nullptr;
    // The request target becomes the base of the header's URL, so a relative Location resolves
    // against it: "other.htm" against "/dir/page.htm" is learned as "dir/other.htm".
    void response(const char* requestTarget = "/dir/page.htm") {
        HTTPHeader_setResponseType(h);
        base = VLURL_new();
        std::string t = requestTarget;
        VLURL_parse(base, t.data());
        VLURL_setBase(HTTPHeader_getURL(h), base);
        ASSERT_EQ(HTTPHeader_putLine(h, "HTTP/1.1 200 OK"), 1);
    }
    // Each call to response() allocates a new base; tests call this after each response block to
    // free it.
    void TearDownBase() {
        VLURL_delete(base);
        base = nullptr;
    }
    // The stored lines after the first, without their line ends.
    std::vector<std::string> fieldLines() {
        std::vector<std::string> out;
        std::string text = HTTPHeader_headerStr(h);
        size_t pos = text.find("\r\n") + 2;
        for (;;) {
            size_t end = text.find("\r\n", pos);
            // end == pos is the blank line before the final line end; npos stops the loop on a
            // block that has no such line.
            if (end == pos || end == std::string::npos) break;
            out.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return out;
    }
};

// One line given to putLine, paired with the single field line expected to be stored after the
// first line.
struct RuleCase {
    const char* in;
    const char* out;  // nullptr: dropped
};

TEST_F(Header, RequestRules) {
    // With site testing on, the request rules drop encoding, range and expectation lines. Host is
    // rewritten to the web server's name without its port, and any other line is stored byte for
    // byte, spacing included.
    VLProperties_setSiteTest(props, 1);
    const RuleCase cases[] = {
        {"Accept-Encoding: gzip, deflate", nullptr},
        {"Range: bytes=0-99", nullptr},
        {"Expect: 100-continue", nullptr},
        {"Host: shop.example", "Host: backend.internal"},
        {"Accept: */*", "Accept: */*"},
        {"X-Odd:  spaced value  ", "X-Odd:  spaced value  "},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.in);
        HTTPHeader_reset(h);
        request("/a.htm");
        EXPECT_EQ(HTTPHeader_putLine(h, c.in), 1);
        std::vector<std::string> lines = fieldLines();
        if (c.out) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.out);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    EXPECT_EQ(HTTPHeader_expectContinue(h), 0) << "reset clears the expectation";

    HTTPHeader_reset(h);
    request("/a.htm");
    // A referer on the engine's host that carries the identifier parameter is forwarded with the
    // web server's host and without that parameter.
    std::string referer = "Referer: http://shop.example/list.htm?p=2" + std::string(HTTPResource_idName()) + "7";
    EXPECT_EQ(HTTPHeader_putLine(h, referer.c_str()), 1);
    EXPECT_EQ(fieldLines().at(0), "Referer: http://backend.internal/list.htm?p=2");
}

TEST_F(Header, RequestFields) {
    request("/a.htm");
    EXPECT_EQ(HTTPHeader_getUserAgent(h), nullptr);
    // Before this line no user agent is known, so the getter above returns null.
    EXPECT_EQ(HTTPHeader_putLine(h, "User-Agent: Tester/1.0"), 1);
    std::string referer = "Referer: http://shop.example/x.htm?a=1" + std::string(HTTPResource_idName()) + "9";
    EXPECT_EQ(HTTPHeader_putLine(h, referer.c_str()), 1);
    // With no blank after the colon the length is still read as 12.
    EXPECT_EQ(HTTPHeader_putLine(h, "Content-Length:12"), 1);
    EXPECT_EQ(HTTPHeader_putLine(h, "Expect: 100-continue"), 1);
    EXPECT_STREQ(HTTPHeader_getUserAgent(h), "Tester/1.0");
    // The stored referer is the browser's; only the forwarded line loses the identifier.
    EXPECT_EQ(HTTPHeader_getReferer(h), referer.substr(9));
    // Index 1 because the user agent line is stored first.
    EXPECT_EQ(fieldLines().at(1), "Referer: http://shop.example/x.htm?a=1");
    EXPECT_EQ(HTTPHeader_length(h), 12);
    EXPECT_EQ(HTTPHeader_expectContinue(h), 1);
    // An empty string rather than null is returned when no type is kept.
    EXPECT_STREQ(HTTPHeader_contentType(h), "") << "request blocks keep no content type";
}

TEST_F(Header, RefererLosesFormIdentifier) {
    request("/a.htm");
    // The form identifier parameter and its value are removed together with the '&' after them, so
    // "?<key>abc&q=1" becomes "?q=1".
    std::string line = std::string("Referer: http://shop.example/f.htm?") + VLCommon_formIDKey() + "abc&q=1";
    EXPECT_EQ(HTTPHeader_putLine(h, line.c_str()), 1);
    EXPECT_EQ(fieldLines().at(0), "Referer: http://shop.example/f.htm?q=1");
}

TEST_F(Header, ConnectionIsATokenList) {
    // Connection is read as a list of tokens in any letter case: a "close" token anywhere gives 0,
    // while "closed" is a different token and keeps the connection alive.
    const struct {
        const char* line;
        int keepAlive;
    } cases[] = {
        {"Connection: close", 0},     {"Connection:close", 0},         {"Connection: keep-alive, Close", 0},
        {"Connection: keep-alive", 1}, {"Connection: Upgrade", 1},      {"Connection: closed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HTTPHeader_reset(h);
        request("/a.htm");
        EXPECT_EQ(HTTPHeader_keepAlive(h), 0) << "unknown reads as 0";
        EXPECT_EQ(HTTPHeader_putLine(h, c.line), 1);
        EXPECT_EQ(HTTPHeader_keepAlive(h), c.keepAlive);
    }
}

TEST_F(Header, ConditionalLinesByPage) {
    // The conditional lines are kept for an ordinary page, but dropped for the root entry page and
    // for a learned page whose form flag was set. Only the form page also sets the header's flag,
    // to 1.
    learnWithForm("form.htm");
    const struct {
        const char* target;
        bool kept;
        int flag;
    } cases[] = {
        {"/plain.htm", true, 0},
        {"/start.htm", false, 0},  // entry point
        {"/form.htm", false, 1},   // a learned page holding a form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        HTTPHeader_reset(h);
        request(c.target);
        EXPECT_EQ(HTTPHeader_putLine(h, "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT"), 1);
        EXPECT_EQ(HTTPHeader_putLine(h, "If-None-Match: \"x\""), 1);
        EXPECT_EQ(fieldLines().size(), c.kept ? 2u : 0u);
        EXPECT_EQ(HTTPHeader_flag(h), c.flag);
    }
}

TEST_F(Header, RequestFramingRefusals) {
    // Each case must make its last putLine return 0 and leave error 400 with a non-empty text. The
    // framing cases cover a blank before the colon, repeated or malformed lengths and any transfer
    // coding, as well as folded lines, a second Host, a missing colon and an embedded line end.
    const struct {
        std::vector<const char*> lines;
        const char* why;
    } cases[] = {
        {{"Content-Length : 5"}, "blank before the colon"},
        {{"Content-Length: 5", "Content-Length: 5"}, "two lengths"},
        {{"Content-Length: 5", "content-length: 6"}, "two different lengths"},
        {{"Content-Length: 5, 5"}, "a list"},
        {{"Content-Length: +5"}, "a sign"},
        {{"Content-Length: 0x10"}, "not decimal"},
        {{"Content-Length: 99999999999999999999"}, "too large"},
        {{"Content-Length:"}, "empty"},
        {{"Transfer-Encoding: chunked"}, "a transfer coding"},
        {{"Content-Length: 5", "Transfer-Encoding: chunked"}, "both framings"},
        {{"Transfer-Encoding : chunked"}, "hidden transfer coding"},
        {{"X-A: 1", " Transfer-Encoding: chunked"}, "folded line"},
        {{"X-A: 1", "\tmore"}, "folded with a tab"},
        {{"Host: a", "Host: b"}, "two hosts"},
        {{"No colon here"}, "no colon"},
        {{"Bad Name: x"}, "blank in the name"},
        {{"X-A: 1\r\nX-B: 2"}, "line end inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HTTPHeader_reset(h);
        request("/a.htm");
        int last = 1;
        for (const char* line : c.lines) last = HTTPHeader_putLine(h, line);
        EXPECT_EQ(last, 0);
        EXPECT_EQ(HTTPHeader_error(h), 400);
        EXPECT_STRNE(HTTPHeader_errorText(h), "");
    }
    HTTPHeader_reset(h);
    // reset clears the error, so one header object can serve the next request.
    EXPECT_EQ(HTTPHeader_error(h), 0);
}

TEST_F(Header, LimitsOnLinesAndSize) {
    request("/a.htm");
    // The bound of 1000 ends the loop even if no refusal comes; the refusal is expected once the
    // count reaches HTTPHEADER_MAX_LINES.
    int r = 1, n = 0;
    while (r == 1 && n < 1000) r = HTTPHeader_putLine(h, ("X-N" + std::to_string(n++) + ": v").c_str());
    EXPECT_EQ(r, 0);
    EXPECT_EQ(HTTPHeader_lineCount(h), HTTPHEADER_MAX_LINES);
    EXPECT_EQ(HTTPHeader_error(h), 400);

    HTTPHeader_reset(h);
    request("/a.htm");
    // The "X-Big: " prefix takes the line past HTTPHEADER_MAX_LINE, so the single line is refused.
    std::string big = "X-Big: " + std::string(HTTPHEADER_MAX_LINE, 'b');
    EXPECT_EQ(HTTPHeader_putLine(h, big.c_str()), 0);
    HTTPHeader_reset(h);
    request("/a.htm");
    // Each of these lines fits under the line limit, but ten of them exceed the limit on the whole
    // block, and the byte count never goes past it.
    std::string part = "X-Part: " + std::string(HTTPHEADER_MAX_LINE - 100, 'p');
    r = 1;
    for (int i = 0; i < 10 && r == 1; i++) r = HTTPHeader_putLine(h, part.c_str());
    EXPECT_EQ(r, 0) << "the whole block is limited too";
    EXPECT_LE(h->bytes, (size_t)HTTPHEADER_MAX_BYTES);
}

TEST_F(Header, ResponseRules) {
    response();
    // With site testing and the flag set, the response rules drop the server, range, entity tag
    // and modification lines. They also drop a line without a colon, yet putLine still returns 1.
    VLProperties_setSiteTest(props, 1);
    HTTPHeader_setFlag(h, 1);
    const RuleCase cases[] = {
        {"Server: Backend/2.4", nullptr},
        {"Accept-Ranges: bytes", nullptr},
        {"ETag: \"abc\"", nullptr},
        {"Last-Modified: Sat, 29 Oct 1994 19:43:31 GMT", nullptr},
        {"Content-Type: Text/HTML; Charset=UTF-8", "Content-Type: Text/HTML; Charset=UTF-8"},
        {"Set-Cookie: a=1; Domain=.shop.example; path=/", "Set-Cookie: a=1; path=/"},
        {"Set-Cookie: b=2;", "Set-Cookie: b=2;"},
        {"Cache-Control : no-cache", "Cache-Control: no-cache"},
        {"garbage line without colon", nullptr},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.in);
        int before = HTTPHeader_lineCount(h);
        EXPECT_EQ(HTTPHeader_putLine(h, c.in), 1);
        if (c.out) {
            ASSERT_EQ(HTTPHeader_lineCount(h), before + 1);
            EXPECT_EQ(fieldLines().back(), c.out);
        } else {
            EXPECT_EQ(HTTPHeader_lineCount(h), before);
        }
    }
    // The stored copy only is lowered, so a case-sensitive boundary survives.
    EXPECT_STREQ(HTTPHeader_contentType(h), "text/html; charset=utf-8");
    // The raw cookie values are joined with "; ", Domain attribute included.
    EXPECT_STREQ(HTTPHeader_cookie(h), "a=1; Domain=.shop.example; path=/; b=2;");
    TearDownBase();
}

TEST_F(Header, ServerLineKeptWhenIdentityShown) {
    // With the identity shown and neither site testing nor the flag set, both the server line and
    // the entity tag pass unchanged.
    VLProperties_setHideServerIdentity(props, 0);
    response();
    EXPECT_EQ(HTTPHeader_putLine(h, "Server: Backend/2.4"), 1);
    EXPECT_EQ(HTTPHeader_putLine(h, "ETag: \"abc\""), 1);
    EXPECT_EQ(fieldLines(), (std::vector<std::string>{"Server: Backend/2.4", "ETag: \"abc\""}));
    TearDownBase();
}

TEST_F(Header, ResponseFraming) {
    // Equal repeated lengths are merged into one stored line, while differing or non-numeric
    // lengths give 502. A transfer coding ending in chunked drops any length line and gives length
    // -1 with chunked 1; a coding not ending in chunked leaves chunked at -1.
    const struct {
        std::vector<const char*> lines;
        std::vector<std::string> stored;  // empty with error: refused
        long long length;
        int chunked;
        int error;
    } cases[] = {
        {{"Content-Length: 10", "Content-Length: 10"}, {"Content-Length: 10"}, 10, -1, 0},
        {{"Content-Length: 10", "Content-Length: 11"}, {}, 10, -1, 502},
        {{"Content-Length: ten"}, {}, -1, -1, 502},
        {{"Content-Length: 10", "Transfer-Encoding: chunked"}, {"Transfer-Encoding: chunked"}, -1, 1, 0},
        {{"Transfer-Encoding: gzip, chunked", "Content-Length: 10"}, {"Transfer-Encoding: gzip, chunked"}, -1, 1, 0},
        {{"Transfer-Encoding: gzip"}, {"Transfer-Encoding: gzip"}, -1, -1, 0},
        {{"X-A: 1", " folded"}, {}, -1, -1, 502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        HTTPHeader_reset(h);
        response();
        for (const char* line : c.lines) HTTPHeader_putLine(h, line);
        EXPECT_EQ(HTTPHeader_error(h), c.error);
        if (c.error == 0) {
            EXPECT_EQ(fieldLines(), c.stored);
        }
        EXPECT_EQ(HTTPHeader_length(h), c.length);
        EXPECT_EQ(HTTPHeader_getChunked(h), c.chunked);
        TearDownBase();
    }
}

TEST_F(Header, LocationOfALocalPageIsLearnedWithItsIdentifier) {
    // The target is learned under its path without the leading slash and without the fragment. The
    // forwarded line gets the identifier parameter inserted before "#part".
    response();
    ASSERT_EQ(HTTPHeader_putLine(h, "Location: /next.htm?step=2#part"), 1);
    std::string id;
    ASSERT_TRUE(learned("next.htm?step=2", &id));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(fieldLines().at(0), "Location: /next.htm?step=2" + std::string(HTTPResource_idName()) + id + "#part");
    TearDownBase();
}

TEST_F(Header, LocationTargets) {
    // Relative targets resolve against "/dir/page.htm". A target on the engine's host name, or on
    // the web server's name with port 8080, is learned, and the latter is rewritten to the
    // engine's host name; host letter case does not matter. A foreign host, another port or an
    // empty value is stored unchanged and learns nothing.
    const struct {
        const char* line;
        const char* learnedKey;  // nullptr: nothing learned
        const char* expected;    // without any identifier (targets without query get none)
    } cases[] = {
        {"Location: other.htm", "dir/other.htm", "Location: other.htm"},
        {"Location: http://shop.example/a.htm", "a.htm", "Location: http://shop.example/a.htm"},
        {"Location: http://elsewhere.example/e.htm", nullptr, "Location: http://elsewhere.example/e.htm"},
        {"Location: http://backend.internal:8080/b.htm", "b.htm", "Location: http://shop.example/b.htm"},
        {"Location: //BACKEND.internal:8080/c.htm", "c.htm", "Location: //shop.example/c.htm"},
        // Another port of that host is another server.
        {"Location: http://backend.internal/o.htm", nullptr, "Location: http://backend.internal/o.htm"},
        {"Location:", nullptr, "Location:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HTTPHeader_reset(h);
        response();
        // The tree's size is taken before the line so that the else branch can check that nothing
        // was learned.
        long before = HTTPResourceTree_count();
        EXPECT_EQ(HTTPHeader_putLine(h, c.line), 1);
        EXPECT_EQ(fieldLines().at(0), c.expected);
        if (c.learnedKey) {
            EXPECT_TRUE(learned(c.learnedKey));
        } else {
            EXPECT_EQ(HTTPResourceTree_count(), before);
        }
        TearDownBase();
    }
}

TEST_F(Header, BackendNameWithoutHostNameBecomesAPath) {
    // With no host name set, the web server's absolute URL is reduced to its path.
    VLProperties_setHostName(props, "");
    response();
    EXPECT_EQ(HTTPHeader_putLine(h, "Location: http://backend.internal:8080/d.htm"), 1);
    EXPECT_EQ(fieldLines().at(0), "Location: /d.htm");
    EXPECT_TRUE(learned("d.htm"));
    TearDownBase();
}

// The browser must come back to the engine: at its host name and, when it
// listens on another port than the default, that port; the web server may
// name itself by its name or by its address.
TEST_F(Header, WebServerNamingItselfIsMappedToTheEnginesNameAndPort) {
    // 8443 is not the default port, so it is written into rewritten URLs.
    VLProperties_setListenPort(props, 8443);
    ASSERT_EQ(HTTPIO_init("localhost:8080", 80), 0);
    std::string address = HTTPIO_addressText();
    ASSERT_FALSE(address.empty());
    // An IPv6 address is put in brackets, as a URL requires before ":8080".
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {"Location: http://localhost:8080/static/", "Location: http://shop.example:8443/static/"},
        {"Location: http://" + address + ":8080/a.htm", "Location: http://shop.example:8443/a.htm"},
        {"Refresh: 0; url=http://LOCALHOST:8080/r.htm", "Refresh: 0; url=http://shop.example:8443/r.htm"},
        {"Location: http://localhost:8081/x.htm", "Location: http://localhost:8081/x.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HTTPHeader_reset(h);
        response();
        EXPECT_EQ(HTTPHeader_putLine(h, c.line.c_str()), 1);
        EXPECT_EQ(fieldLines().at(0), c.expected);
        TearDownBase();
    }
    // A host-name that is the web server's own host: its port still tells
    // the web server from the engine.
    VLProperties_setHostName(props, "localhost");
    HTTPHeader_reset(h);
    response();
    EXPECT_EQ(HTTPHeader_putLine(h, "Location: http://localhost:8080/dir/"), 1);
    EXPECT_EQ(fieldLines().at(0), "Location: http://localhost:8443/dir/");
    TearDownBase();
}

TEST_F(Header, RefreshTargets) {
    // The url parameter is found in either letter case. The identifier goes after the query, and
    // inside a closing quote when the target is quoted.
    response();
    ASSERT_EQ(HTTPHeader_putLine(h, "Refresh: 5; URL=/go.htm?x=1"), 1);
    std::string id;
    ASSERT_TRUE(learned("go.htm?x=1", &id));
    EXPECT_EQ(fieldLines().back(), "Refresh: 5; URL=/go.htm?x=1" + std::string(HTTPResource_idName()) + id);

    ASSERT_EQ(HTTPHeader_putLine(h, "Refresh: 0;url='/q.htm?y=2'"), 1);
    ASSERT_TRUE(learned("q.htm?y=2", &id));
    EXPECT_EQ(fieldLines().back(), "Refresh: 0;url='/q.htm?y=2" + std::string(HTTPResource_idName()) + id + "'");

    // Another site is neither learned nor marked.
    ASSERT_EQ(HTTPHeader_putLine(h, "Refresh: 1; URL=http://elsewhere.example/z.htm?k=1"), 1);
    EXPECT_EQ(fieldLines().back(), "Refresh: 1; URL=http://elsewhere.example/z.htm?k=1");
    EXPECT_FALSE(learned("z.htm?k=1"));

    // A refresh with only a delay has no target and is stored as it is.
    ASSERT_EQ(HTTPHeader_putLine(h, "Refresh: 30"), 1);
    EXPECT_EQ(fieldLines().back(), "Refresh: 30");
    TearDownBase();
}

TEST_F(Header, LongLocationIsRefusedNotOverrun) {
    response();
    // Fits as it comes; the identifier would carry it past the line limit.
    std::string line = "Location: /a.htm?q=1#";
    line += std::string(HTTPHEADER_MAX_LINE - 1 - line.size(), 'x');
    EXPECT_EQ(HTTPHeader_putLine(h, line.c_str()), 0);
    EXPECT_EQ(HTTPHeader_error(h), 502);
    // Only the status line remains, so the refused Location was not stored.
    EXPECT_EQ(HTTPHeader_lineCount(h), 1);
    TearDownBase();
}

TEST_F(Header, SetLengthLeavesExactlyOneLine) {
    // No base URL is set here; these lines use neither Location nor Refresh.
    HTTPHeader_setResponseType(h);
    ASSERT_EQ(HTTPHeader_putLine(h, "HTTP/1.1 200 OK"), 1);
    ASSERT_EQ(HTTPHeader_putLine(h, "content-length: 1000"), 1);
    ASSERT_EQ(HTTPHeader_putLine(h, "Content-Length: 1000"), 1);
    ASSERT_EQ(HTTPHeader_putLine(h, "X-After: 1"), 1);
    // The second, equal length line is merged into the first, which keeps its original lowercase
    // spelling.
    EXPECT_STREQ(HTTPHeader_headerStr(h), "HTTP/1.1 200 OK\r\ncontent-length: 1000\r\nX-After: 1\r\n\r\n");
    ASSERT_EQ(HTTPHeader_setLength(h, 1234), 1);
    // setLength rewrites the one length line in place under the canonical name and keeps its
    // position ahead of X-After.
    EXPECT_STREQ(HTTPHeader_headerStr(h), "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nX-After: 1\r\n\r\n");
    EXPECT_EQ(HTTPHeader_headerLen(h), (long long)strlen(HTTPHeader_headerStr(h)));
    EXPECT_EQ(HTTPHeader_length(h), 1234);

    HTTPHeader_reset(h);
    EXPECT_TRUE(HTTPHeader_isResponseType(h)) << "the kind stays";
    ASSERT_EQ(HTTPHeader_putLine(h, "HTTP/1.1 200 OK"), 1);
    // With no length line present, setLength adds one right after the status line, and lines put
    // later follow it.
    ASSERT_EQ(HTTPHeader_setLength(h, 7), 1);
    ASSERT_EQ(HTTPHeader_putLine(h, "X-Late: 1"), 1);
    EXPECT_STREQ(HTTPHeader_headerStr(h), "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nX-Late: 1\r\n\r\n");
}

TEST_F(Header, OwnAnswersTakeLinesAsTheyAre) {
    // A header never given a request or response type stores lines as they are; the server line
    // stays even though the identity is hidden, and Connection is still read.
    ASSERT_EQ(HTTPHeader_putLine(h, "HTTP/1.1 403 Forbidden"), 1);
    ASSERT_EQ(HTTPHeader_putLine(h, "Server: vl"), 1);
    ASSERT_EQ(HTTPHeader_putLine(h, "Connection: close"), 1);
    EXPECT_EQ(HTTPHeader_keepAlive(h), 0);
    EXPECT_STREQ(HTTPHeader_headerStr(h), "HTTP/1.1 403 Forbidden\r\nServer: vl\r\nConnection: close\r\n\r\n");
}

TEST(HeaderRecord, NullBlockIsTolerated) {
    // Each function accepts a null block and returns its empty value: 0, null or -1.
    EXPECT_EQ(HTTPHeader_putLine(nullptr, "x"), 0);
    EXPECT_EQ(HTTPHeader_headerStr(nullptr), nullptr);
    EXPECT_EQ(HTTPHeader_length(nullptr), -1);
    EXPECT_EQ(HTTPHeader_keepAlive(nullptr), 0);
    EXPECT_EQ(HTTPHeader_getURL(nullptr), nullptr);
    EXPECT_EQ(HTTPHeader_setLength(nullptr, 1), 0);
    HTTPHeader_reset(nullptr);
    HTTPHeader_delete(nullptr);
}


// What an answer is taken for comes from its media type; parameters and
// letter case do not change it.
TEST(ContentType, MediaTypeDecidesBeforeParameters) {
    // Only the media type decides, so "text/css2" and "text/plain-extra" match nothing. Plain text
    // counts as HTML, and a parameter naming a page does not make an image HTML.
    const struct {
        const char* type;
        int html;
        int css;
    } cases[] = {
        {"text/css", 0, 1},
        {"text/css; charset=utf-8", 0, 1},
        {"Text/CSS ;charset=UTF-8", 0, 1},
        {"application/css", 0, 1},
        {"text/css2", 0, 0},
        {"text/plain", 1, 0},
        {"text/plain; charset=iso-8859-1", 1, 0},
        {"text/plain-extra", 0, 0},
        {"text/html; charset=utf-8", 1, 0},
        {"application/xhtml+xml", 1, 0},
        {"image/png; name=page.html", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        HTTPResponse* r = HTTPResponse_new();
        ASSERT_NE(r, nullptr);
        HTTPHeader* h = HTTPResponse_header(r);
        ASSERT_EQ(HTTPHeader_putLine(h, "HTTP/1.1 200 OK"), 1);
        ASSERT_EQ(HTTPHeader_putLine(h, ("Content-Type: " + std::string(c.type)).c_str()), 1);
        EXPECT_EQ(HTTPResponse_isHTML(r), c.html);
        EXPECT_EQ(HTTPResponse_isCSS(r), c.css);
        HTTPResponse_delete(r);
    }
    // The charset parameter is found among other parameters, with blanks around '=' and quotes
    // removed. A longer name ending in "charset" does not match, and null gives an empty string.
    EXPECT_EQ(HTTPHeader_charset("application/x-www-form-urlencoded; charset=\"IBM037\""), "IBM037");
    EXPECT_EQ(HTTPHeader_charset("text/plain;format=flowed; charset = utf-8 ;x=1"), "utf-8");
    EXPECT_EQ(HTTPHeader_charset("text/plain; xcharset=utf-8"), "");
    EXPECT_EQ(HTTPHeader_charset(nullptr), "");
}

}  // namespace
