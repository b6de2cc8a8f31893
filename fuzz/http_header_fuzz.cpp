// The request line and header reader, and the header block rules, fed
// through a real socket pair so the buffered socket's line reader is in the
// path.
//
// Input: byte 0 picks the side. Even: the bytes are what a browser sends on
// one connection; up to four requests are read, checked and refused the way
// the pipeline does (bit 1 turns passive mode on). Odd: the bytes are the
// web server's answer header to a page request, status line first.
//
// Checked: the header text built from a block is whole lines, each ended by
// one CRLF and holding no other line break, closed by an empty line; a
// request whose header broke the framing rules is never accepted; after a
// length is set the block carries exactly one Content-Length line.
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "HTTPCache.h"
#include "HTTPClient.h"
#include "HTTPHeader.h"
#include "HTTPIO.h"
#include "HTTPRequest.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "VLAlertLog.h"
#include "VLProperties.h"
#include "VLURL.h"
#include "fuzz_support.h"

namespace {

const char kSettings[] =
    "<http-methods><http-method>GET</http-method><http-method>HEAD</http-method>"
    "<http-method>POST</http-method><http-method>OPTIONS</http-method></http-methods>\n"
    "<entry-points><entry-point>/</entry-point><entry-point>/index.html</entry-point></entry-points>\n"
    "<unprotected-dirs><unprotected-dir>/images</unprotected-dir></unprotected-dirs>\n";

VLAlertLog* alerts = nullptr;

std::string alert_file() { return fuzz::root() + "/alert.xml"; }

// The alert log without the checks that go by the clock (free room, alerts
// a window may hold), so a run goes the same way on the same inputs.
void open_alerts() {
    alerts = VLAlertLog_new(alert_file().c_str());
    FUZZ_CHECK(alerts != nullptr);
    VLAlertLog_setReserve(alerts, 0);
    VLAlertLog_setFloodLimits(alerts, 0, 0);
}

void start() {
    fuzz::init_process(kSettings);
    FUZZ_CHECK(HTTPIO_parse_remote_URL("backend.internal:8080", 80) == 0);
    FUZZ_CHECK(HTTPResource_init() == 0);
    HTTPResourceTree_setSaveInterval(0);
    HTTPResourceTree_setLimit(0);
    FUZZ_CHECK(HTTPResourceTree_init() == 0);
    open_alerts();
}

// Learned resources and alert records pile up from run to run; start both
// afresh now and then so a long run stays bounded.
void renew() {
    static unsigned runs = 0;
    if (++runs % 4096 != 0) return;
    HTTPResourceTree_fini();
    std::error_code ec;
    std::filesystem::remove(fuzz::root() + "/bin/sbm/sbmr.dat", ec);
    FUZZ_CHECK(HTTPResourceTree_init() == 0);
    VLAlertLog_delete(alerts);
    std::filesystem::remove(alert_file(), ec);
    open_alerts();
}

// A connected pair: [0] is the engine's end, [1] has sent the input and
// closed its sending side, so the reader sees the input and then the end.
struct Pair {
    int fd[2] = {-1, -1};
    Pair(const uint8_t* data, size_t size) {
        FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fd) == 0);
        int big = 1 << 20;
        setsockopt(fd[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        setsockopt(fd[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        // What does not fit at once is left out: the input is cut, never waited on.
        fcntl(fd[1], F_SETFL, fcntl(fd[1], F_GETFL) | O_NONBLOCK);
        size_t sent = 0;
        while (sent < size) {
            ssize_t n = send(fd[1], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        shutdown(fd[1], SHUT_WR);
    }
    ~Pair() {
        close(fd[0]);
        close(fd[1]);
    }
};

void check_text(HTTPHeader* h) {
    const char* text = HTTPHeader_headerStr(h);
    FUZZ_CHECK(text != nullptr);
    const std::string s = text;
    FUZZ_CHECK(HTTPHeader_headerLen(h) == static_cast<long long>(s.size()));
    if (HTTPHeader_lineCount(h) == 0) return;
    FUZZ_CHECK_WHY(s.size() >= 4 && s.compare(s.size() - 4, 4, "\r\n\r\n") == 0,
                   "header text does not end with an empty line");
    int lines = 0;
    size_t at = 0;
    for (;;) {
        size_t end = s.find("\r\n", at);
        FUZZ_CHECK_WHY(end != std::string::npos, "header line without CRLF");
        if (end == at) break;  // the closing empty line
        for (size_t i = at; i < end; ++i)
            FUZZ_CHECK_WHY(s[i] != '\r' && s[i] != '\n', "line break inside a header line");
        ++lines;
        at = end + 2;
    }
    FUZZ_CHECK_WHY(at + 2 == s.size(), "empty line before the end of the header text");
    FUZZ_CHECK_WHY(lines == HTTPHeader_lineCount(h), "line count differs from the text");
}

void check_one_length(HTTPHeader* h) {
    FUZZ_CHECK(HTTPHeader_setLength(h, 5) == 1);
    check_text(h);
    std::string s = HTTPHeader_headerStr(h);
    int found = 0;
    for (size_t at = 0; at < s.size();) {
        size_t end = s.find("\r\n", at);
        if (strncasecmp(s.c_str() + at, "Content-Length:", 15) == 0) ++found;
        at = end + 2;
    }
    FUZZ_CHECK_WHY(found == 1, "not exactly one Content-Length line after setting the length");
    FUZZ_CHECK(HTTPHeader_length(h) == 5);
}

void browser_side(const uint8_t* data, size_t size) {
    Pair pair(data, size);
    HTTPRequest* req = HTTPRequest_new();
    HTTPClient* c = HTTPClient_new();
    FUZZ_CHECK(req && c);
    HTTPRequest_setAlertLog(req, alerts);
    HTTPRequest_setClientIp(req, "10.0.0.7");
    HTTPRequest_setThreadNum(req, 1);
    HTTPRequest_setClientSockfd(req, pair.fd[0]);
    HTTPClient_setRequest(c, req);
    for (int i = 0; i < 4; ++i) {
        if (!(c->flags & HTTPCLIENT_FIRST_REQUEST)) HTTPRequest_reset(req, 0);
        c->flags &= HTTPCLIENT_FIRST_REQUEST;
        int r = HTTPClient_get_from_client(c);
        c->flags &= ~HTTPCLIENT_FIRST_REQUEST;
        HTTPHeader* h = HTTPRequest_header(req);
        check_text(h);
        if (HTTPHeader_error(h) != 0) FUZZ_CHECK_WHY(r != 0, "request with a framing fault accepted");
        if (r != 0) break;
        (void)strlen(HTTPRequest_requestLine(req));
        (void)strlen(HTTPRequest_resourceName(req));
        if (!HTTPRequest_keepAlive(req)) break;
    }
    HTTPRequest_setClientSockfd(req, -1);
    HTTPClient_delete(c);
    HTTPRequest_delete(req);
}

void server_side(const uint8_t* data, size_t size) {
    Pair pair(data, size);
    HTTPCache* cache = HTTPCache_new();
    HTTPHeader* h = HTTPHeader_new();
    VLURL* base = VLURL_new();
    FUZZ_CHECK(cache && h && base);
    HTTPCache_setSockfd(cache, pair.fd[0]);
    FUZZ_CHECK(VLURL_reset(base) == base);
    std::string target = "/dir/page.htm?x=1";
    FUZZ_CHECK(VLURL_parse(base, target.data()) == 1);
    HTTPHeader_setResponseType(h);
    VLURL_setBase(HTTPHeader_getURL(h), base);

    // The status line, as far as the relay takes it: the web-server side
    // refuses anything but an "HTTP/" line before the header is read.
    static char line[HTTPCLIENT_SERVER_LINE_MAX + 1];
    int n = HTTPIO_readLine(cache, line, HTTPIO_STATUS_MAX);
    if (n > 0 && n < HTTPIO_STATUS_MAX && strlen(line) == static_cast<size_t>(n) && strncmp(line, "HTTP/", 5) == 0 &&
        HTTPHeader_putLine(h, line)) {
        // The field lines, each passed on as the relay does: up to a NUL.
        for (int count = 0; count < HTTPCLIENT_HEADER_LINES_MAX; ++count) {
            n = HTTPIO_readLine(cache, line, HTTPCLIENT_SERVER_LINE_MAX);
            if (n <= 0) break;
            if (!HTTPHeader_putLine(h, line)) break;
        }
    }
    check_text(h);
    (void)strlen(HTTPHeader_contentType(h));
    (void)strlen(HTTPHeader_cookie(h));
    if (HTTPHeader_error(h) == 0 && HTTPHeader_lineCount(h) > 0) check_one_length(h);

    HTTPHeader_delete(h);
    VLURL_delete(base);
    HTTPCache_setSockfd(cache, -1);
    HTTPCache_delete(cache);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = (start(), true);
    (void)started;
    renew();
    unsigned mode = fuzz::take_byte(data, size);
    if (mode & 1) {
        server_side(data, size);
    } else {
        VLProperties_setPassiveMode(vl_properties, (mode >> 1) & 1);
        browser_side(data, size);
    }
    return 0;
}
