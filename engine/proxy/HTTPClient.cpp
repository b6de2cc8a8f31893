// The connection loop and the request side of the pipeline.
#include "HTTPClient.h"

#include <strings.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "CVLog.h"
#include "HTMLFormData.h"
#include "HTTPCache.h"
#include "HTTPClientPrivate.h"
#include "HTTPCookie.h"
#include "HTTPCookieData.h"
#include "HTTPCookieTree.h"
#include "HTTPHeader.h"
#include "HTTPIO.h"
#include "HTTPLogHeaderList.h"
#include "HTTPMethodList.h"
#include "HTTPOpenPathList.h"
#include "HTTPRequest.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "HTTPResponse.h"
#include "HTTPRootList.h"
#include "HTTPSContext.h"
#include "HTTPStats.h"
#include "VLAlertMsg.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStats.h"
#include "VLURL.h"
#include "W3CLog.h"

static const char* const MOD = "HTTPClient";

// ---- Life and the connection loop ----

HTTPClient* HTTPClient_new() {
    HTTPClient* c = new (std::nothrow) HTTPClient();
    if (!c) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "new", "allocation error");
        return nullptr;
    }
    c->stats = vl_stats.load(std::memory_order_acquire);
    return c;
}

void HTTPClient_delete(HTTPClient* c) { delete c; }

void HTTPClient_setRequest(HTTPClient* c, HTTPRequest* request) {
    if (c) c->request = request;
}

// What of an answer has gone to the browser, sent or waiting to be.
static long long client_output(HTTPClient* c) {
    HTTPCache* cc = HTTPRequest_clientCache(c->request);
    return cc ? HTTPCache_bytesWritten(cc) + cc->outputCount : 0;
}

// A fault of the web-server side before anything of an answer reached the
// browser gets the engine's page: 504 when the web server took too long,
// else 502. A fault of the engine's memory (NO_MEMORY), of the browser's
// side (a streamed body cut short or gone, BODY_CUT and CLOSED before the
// answer's status was read, or a failed write), or with an answer begun,
// ends the connection as it is.
static void answer_server_failure(HTTPClient* c, int result, long long sentBefore) {
    if (result >= 0 || result == HTTPOUTCOME_NO_MEMORY) return;
    bool answered = *HTTPResponse_statusLine(HTTPRequest_response(c->request)) != '\0';
    if ((result == HTTPOUTCOME_BODY_CUT || result == HTTPCACHE_EOF) && !answered) return;
    if (client_output(c) != sentBefore || HTTPCache_lastErrno(HTTPRequest_clientCache(c->request)) != 0) return;
    VLStats_incWebServerErrors(c->stats);
    if (HTTPCache_lastErrno(HTTPRequest_serverCache(c->request)) == ETIMEDOUT)
        HTTPClient_do_error_504(c);
    else
        HTTPClient_do_error_502(c);
}

int HTTPClient_process(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPRequest* req = c->request;
    // The activity log's lines of this thread count against the client's
    // share while it serves the connection.
    CVLogClient logClient(HTTPRequest_clientIp(req));
    int result = 0;
    for (;;) {
        if (!(c->flags & HTTPCLIENT_FIRST_REQUEST)) HTTPRequest_reset(req, 0);
        c->flags &= HTTPCLIENT_FIRST_REQUEST | HTTPCLIENT_PARK;

        result = HTTPClient_get_from_client(c);
        if (result == 0 && !(c->flags & HTTPCLIENT_OPTIONS)) {
            long long sentBefore = client_output(c);
            result = HTTPClient_get_from_server(c);
            if (result == 0) result = HTTPClient_put_to_client(c);
            answer_server_failure(c, result, sentBefore);
        }
        HTTPClient_end_request(c);
        // A connection that ends before a request line came has nothing to record.
        if (c->flags & HTTPCLIENT_GOT_REQUEST) HTTPClient_write_w3c_log(c);
        c->flags &= ~HTTPCLIENT_FIRST_REQUEST;
        if (result != 0) break;
        HTTPStats_increment(HTTPRequest_stats(req), HTTPSTATS_REQUESTS, 1);
        if (!HTTPClient_connection_still_alive(c)) {
            if (HTTPRequest_keepAlive(req) && vl_log_at(3))
                CVLog_msg(MOD, "process", "[%d:%s] connection closed by server", thread_of(c), ip_of(c));
            break;
        }
        // The wait for the next request costs no thread.
        if ((c->flags & HTTPCLIENT_PARK) && !HTTPCache_holdsHeader(HTTPRequest_clientCache(req))) {
            c->flags |= HTTPCLIENT_PARKED;
            return 0;
        }
    }
    HTTPRequest_closeSockets(req);
    return result;
}

int HTTPClient_connection_still_alive(HTTPClient* c) {
    if (!c || !c->request) return 0;
    return HTTPRequest_keepAlive(c->request) && HTTPResponse_keepAlive(HTTPRequest_response(c->request)) ? 1 : 0;
}

// ---- Small helpers ----

void HTTPClient_count(HTTPClient* c, int reason) { VLStats_incBlocked(c->stats, reason); }

int HTTPClient_starts_with(const char* text, const char* prefix) {
    return text && strncasecmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

int HTTPClient_put_line(HTTPHeader* h, const std::string& line) { return HTTPHeader_putLine(h, line.c_str()); }

// The statuses a request is refused with, each with its page.
static const struct {
    int status;
    void (*page)(HTTPClient*);
} kRefusals[] = {
    {400, HTTPClient_do_error_400}, {403, HTTPClient_do_error_403}, {405, HTTPClient_do_error_405},
    {409, HTTPClient_do_error_409}, {413, HTTPClient_do_error_413}, {505, HTTPClient_do_error_505},
};

static bool is_refusal(int r) {
    for (const auto& k : kRefusals)
        if (k.status == r) return true;
    return false;
}

static void refuse_page(HTTPClient* c, int status) {
    for (const auto& k : kRefusals)
        if (k.status == status) k.page(c);
}

int HTTPClient_refuse(HTTPClient* c, const char* function, int status, int reason, unsigned how, const char* format,
                      ...) {
    char text[8192];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!(how & HTTPCLIENT_LOGGED))
        CVLog_error(MOD, function, "[%d:%s] %s", thread_of(c), ip_of(c), CVLog_escape(text).c_str());
    HTTPRequest_logAlert(c->request, status, nullptr, "%s", text);
    return HTTPClient_settle(c, status, reason, how);
}

bool HTTPClient_passes(unsigned how) {
    return !(how & HTTPCLIENT_REFUSE_ALWAYS) && vl_properties && VLProperties_passiveMode(vl_properties);
}

int HTTPClient_settle(HTTPClient* c, int result, int reason, unsigned how) {
    if (result == HTTPOUTCOME_OK) return HTTPOUTCOME_OK;
    bool passes = HTTPClient_passes(how);
    if (reason >= 0 && !(passes && (how & HTTPCLIENT_COUNT_ACTIVE))) HTTPClient_count(c, reason);
    if (passes) return HTTPOUTCOME_OK;
    // The status of the answer the request gets, for its W3C record.
    if (result > 0) HTTPResponse_setStatus(HTTPRequest_response(c->request), result);
    return result;
}

// ---- Reading and checking one request ----

int HTTPClient_get_from_client(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPRequest* req = c->request;
    int r = HTTPClient_get_client_header(c);
    if (is_refusal(r)) refuse_page(c, r);
    if (r != 0) return r;
    if (!(c->flags & HTTPCLIENT_OPTIONS)) {
        r = HTTPClient_get_client_body(c);
        if (is_refusal(r)) refuse_page(c, r);
        if (r != 0) return r;
        HTTPResponse_setKeepAlive(HTTPRequest_response(req), HTTPRequest_keepAlive(req));
        VLStats_incAllowed(c->stats);
    } else {
        HTTPClient_do_options(c);
    }
    return 0;
}

// A line the header block refused. A line that breaks the framing rules
// makes the request malformed: it is refused, in passive mode too, since
// the web server might frame it otherwise than the engine did.
static int put_line_failed(HTTPClient* c, const std::string& line) {
    HTTPHeader* h = HTTPRequest_header(c->request);
    if (HTTPHeader_error(h) == 0) {
        CVLog_error(MOD, "get_client_header", "[%d:%s] put line failed", thread_of(c), ip_of(c));
        return HTTPOUTCOME_NO_MEMORY;
    }
    return HTTPClient_refuse(c, "get_client_header", 400, VLSTATS_MALFORMED, HTTPCLIENT_REFUSE_ALWAYS,
                             "malformed request header (%s) '%s'", HTTPHeader_errorText(h), line.c_str());
}

// Refuses a malformed request line (reason 9).
static int malformed(HTTPClient* c, int status, const HTTPClientLineFault& fault, unsigned how) {
    return HTTPClient_refuse(c, "parse_request_line", status, VLSTATS_MALFORMED, how,
                             "malformed request line (%s) '%s'", fault.what, fault.text.c_str());
}

// A request line with a NUL or another control character cannot be
// forwarded as it came, in passive mode either: the web server would read
// a different request than the one checked here.
static bool clean_request_line(const char* line, int n) {
    if (n <= 0 || strlen(line) != (size_t)n) return false;
    for (int i = 0; i < n; ++i)
        if ((unsigned char)line[i] < 32 || line[i] == 127) return false;
    return true;
}

// Handles the request line: stores, parses and checks it and appends the
// line the web server is to receive. A refusal whose alert waits for the
// header (HTTPRequest_holdsAlert) is given after the line is appended, so
// that the header can be read on.
static int take_request_line(HTTPClient* c, const char* line, int n) {
    HTTPRequest* req = c->request;
    c->flags |= HTTPCLIENT_GOT_REQUEST;
    if (!clean_request_line(line, n)) {
        HTTPRequest_setRequestLine(req, line);
        return malformed(c, 400, {"control character", std::string(line, strnlen(line, (size_t)n))},
                         HTTPCLIENT_REFUSE_ALWAYS);
    }
    if (vl_log_at(1)) CVLog_msg(MOD, "get_client_header", "[%d:%s] %s", thread_of(c), ip_of(c), CVLog_escape(line).c_str());
    if (!HTTPRequest_setRequestLine(req, line)) {
        CVLog_error(MOD, "get_client_header", "[%d:%s] set request line failed.", thread_of(c), ip_of(c));
        return HTTPOUTCOME_NO_MEMORY;
    }
    std::string forwarded;
    HTTPClientLineFault fault;
    int refused = 0;
    int r = HTTPClient_parse_request_line(c, line, &fault);
    if (r < 0) return r;
    if (r == 0) {
        r = HTTPClient_validate_request_line(c);
        if (r != 0 && !(r > 0 && HTTPRequest_holdsAlert(req))) return r;
        refused = r;
        char version[32];
        const double v = HTTPRequest_version(req);
        if (v == 1.1) memcpy(version, "HTTP/1.1", 9);
        else if (v == 1.0) memcpy(version, "HTTP/1.0", 9);
        else snprintf(version, sizeof version, "HTTP/%1.1f", v);
        try {
            const char* method = HTTPRequest_method(req);
            const char* target = HTTPRequest_resourceName(req);
            forwarded.reserve(strlen(method) + strlen(target) + strlen(version) + 2);
            forwarded.append(method).append(" ").append(target).append(" ").append(version);
        } catch (const std::bad_alloc&) {
            CVLog_osError(__LINE__, ENOMEM, MOD, "get_client_header", "allocation error");
            return HTTPOUTCOME_NO_MEMORY;
        }
    } else {
        // A version the engine does not speak cannot be framed: refused in passive mode too.
        r = malformed(c, r, fault, r == HTTPOUTCOME_BAD_VERSION ? HTTPCLIENT_REFUSE_ALWAYS : HTTPCLIENT_REFUSE);
        if (r != 0) return r;
        forwarded = line;  // let through: the web server gets what the browser sent
    }
    if (strcasecmp(HTTPRequest_method(req), "OPTIONS") == 0) c->flags |= HTTPCLIENT_OPTIONS;
    if (HTTPRequest_is11(req)) HTTPRequest_setKeepAlive(req, 1);
    if (!HTTPClient_put_line(HTTPRequest_header(req), forwarded))
        return refused ? refused : put_line_failed(c, forwarded);
    return refused;
}

static int check_whole_header(HTTPClient* c);

// Reads the request line and the header lines up to the empty line that
// ends them; *ended tells whether it came. A refusal of the request line
// whose alert waits for the header lets the reading go on: the lines are
// stored for the alert but nothing more is checked, and wherever the
// reading stops, that refusal is the result.
static int read_client_header(HTTPClient* c, bool* ended) {
    HTTPRequest* req = c->request;
    HTTPCache* cc = HTTPRequest_clientCache(req);
    static thread_local char buf[HTTPCLIENT_LINE_MAX + 1];
    bool gotLine = false;
    int lines = 0;
    int refused = 0;
    auto stop = [&refused](int fault) { return refused ? refused : fault; };
    for (;;) {
        int n = HTTPIO_readLine(cc, buf, HTTPCLIENT_LINE_MAX);
        if (n == HTTPCACHE_EOF) return stop(HTTPOUTCOME_CLOSED);
        if (n < 0) {
            CVLog_error(MOD, "get_client_header", "[%d:%s] bytes read == %d", thread_of(c), ip_of(c), n);
            return stop(HTTPOUTCOME_READ_FAILED);
        }
        if (n >= HTTPCLIENT_LINE_MAX) {
            CVLog_error(MOD, "get_client_header", "[%d:%s] bytes read(%d) == sizeof( header_line )", thread_of(c), ip_of(c), n);
            return stop(HTTPOUTCOME_BAD_LINE);
        }
        if (n == 0) {
            if (!gotLine) return 400;
            *ended = true;
            return refused;
        }
        if (!gotLine) {
            gotLine = true;
            int r = take_request_line(c, buf, n);
            if (r > 0 && HTTPRequest_holdsAlert(req))
                refused = r;
            else if (r != 0)
                return r;
            continue;
        }
        if (++lines > HTTPCLIENT_HEADER_LINES_MAX) {
            CVLog_error(MOD, "get_client_header", "[%d:%s] too many header lines", thread_of(c), ip_of(c));
            return stop(HTTPOUTCOME_BAD_LINE);
        }
        std::string line;
        try {
            line.assign(buf, (size_t)n);
        } catch (const std::bad_alloc&) {
            CVLog_osError(__LINE__, ENOMEM, MOD, "get_client_header", "allocation error");
            return stop(HTTPOUTCOME_NO_MEMORY);
        }
        if (refused) {
            if (!HTTPClient_put_line(HTTPRequest_header(req), line)) return refused;
            continue;
        }
        if (!(c->flags & HTTPCLIENT_OPTIONS) && HTTPClient_starts_with(buf, "Cookie:")) {
            int r = HTTPClient_process_cookie_from_client(c, line);
            if (r > 0) r = HTTPClient_settle(c, r, -1, HTTPCLIENT_REFUSE);
            if (r != 0) return r;
        } else if (HTTPClient_starts_with(buf, "Content-type:")) {
            int r = HTTPClient_process_content_type_from_client(c, buf);
            // One that cannot be read ends the connection unless passive mode lets it through.
            if (r == HTTPOUTCOME_BAD_LINE) r = HTTPClient_settle(c, r, -1, HTTPCLIENT_REFUSE);
            if (r != 0) return r;
        }
        if (line.empty()) continue;
        if (!HTTPClient_put_line(HTTPRequest_header(req), line)) return put_line_failed(c, line);
        if (vl_log_at(1) && vl_log_at(HTTPClient_is_log_request_header(line.c_str()) ? 1 : 3))
            CVLog_msg(MOD, "get_client_header", "[%d:%s] %s", thread_of(c), ip_of(c), CVLog_escape(line.c_str()).c_str());
    }
}

int HTTPClient_get_client_header(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPRequest* req = c->request;
    HTTPRequest_beginHeader(req);
    bool ended = false;
    int r = read_client_header(c, &ended);
    // Whether a refusal is a routine event is known only now; every alert
    // that waited for the header is written here, whatever the outcome.
    HTTPRequest_endHeader(req, ended ? 1 : 0);
    if (!ended) return r;
    HTTPCache_setDeadline(HTTPRequest_clientCache(req), 0);
    return r != 0 ? r : check_whole_header(c);
}

// Checks that need the whole header. A body announced on a request that
// has none, or an HTTP/1.1 request without Host, is refused in passive mode
// too: the web server might frame or route it otherwise than the engine.
// A Host that does not name the site is refused like another host in the
// request line.
static int check_whole_header(HTTPClient* c) {
    HTTPRequest* req = c->request;
    if (!(c->flags & HTTPCLIENT_LINE_PARSED)) return 0;
    HTTPHeader* h = HTTPRequest_header(req);
    int type = HTTPRequest_methodType(req);
    const char* why = nullptr;
    if ((type == METHOD_GET || type == METHOD_HEAD || type == METHOD_OPTIONS) && HTTPRequest_length(req) > 0)
        why = "body on a request without one";
    else if (HTTPRequest_is11(req) && !HTTPHeader_host(h))
        why = "no Host";
    if (why)
        return HTTPClient_refuse(c, "get_client_header", 400, VLSTATS_MALFORMED, HTTPCLIENT_REFUSE_ALWAYS,
                                 "malformed request header (%s)", why);
    const char* host = HTTPHeader_host(h);
    if (host && !HTTPClient_is_site_authority(c, host))
        return HTTPClient_refuse(c, "get_client_header", 403, -1, HTTPCLIENT_REFUSE, "host %s not allowed", host);
    return 0;
}

// The one canonical form of the request target, split into the part before
// the path ("scheme://authority" of an absolute target, else empty) and the
// canonical path with its query. 1, or 0 with *reason set.
static int canonical_target(const std::string& target, int methodType, std::string* prefix, std::string* origin,
                            const char** reason) {
    prefix->clear();
    if (methodType == METHOD_OPTIONS && target == "*") {
        *origin = "*";  // parsed as the path "/*"
        return 1;
    }
    if (!target.empty() && target[0] == '/')
        return VLURL_canonicalTarget(target.data(), target.size(), origin, reason);
    size_t sep = target.find("://");
    std::string scheme = sep == std::string::npos ? std::string() : target.substr(0, sep);
    if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0) {
        *reason = "not a path";
        return 0;
    }
    size_t start = sep + 3;
    size_t end = target.find_first_of("/?#", start);
    if (end == std::string::npos) end = target.size();
    if (end == start) {
        *reason = "no host";
        return 0;
    }
    for (size_t i = 0; i < end; ++i) {
        unsigned char ch = (unsigned char)target[i];
        if (ch < 0x21 || ch == 0x7F || ch == '\\' || ch == '@') {
            *reason = "bad authority";
            return 0;
        }
    }
    std::string rest = target.substr(end);
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    if (!VLURL_canonicalTarget(rest.data(), rest.size(), origin, reason)) return 0;
    *prefix = target.substr(0, end);
    return 1;
}

int HTTPClient_parse_request_line(HTTPClient* c, const char* line, HTTPClientLineFault* fault) {
    if (!c || !c->request || !line || !fault) return HTTPOUTCOME_NO_MEMORY;
    HTTPRequest* req = c->request;
    auto refused = [fault](int status, const char* what, std::string text) {
        fault->what = what;
        fault->text = std::move(text);
        return status;
    };
    try {
        const char* sp = strchr(line, ' ');
        if (!sp) return refused(HTTPOUTCOME_BAD_REQUEST, "getting method", line);
        std::string method(line, (size_t)(sp - line));
        if (method.size() > HTTPREQUEST_METHOD_MAX) return refused(HTTPOUTCOME_BAD_METHOD, "method too big", method);
        HTTPRequest_setMethod(req, method.c_str());
        HTTPRequest_setMethodType(req, method_kind(method.c_str()));

        const char* res = sp + 1;
        const char* sp2 = strchr(res, ' ');
        if (!sp2) return refused(HTTPOUTCOME_BAD_REQUEST, "getting resource", res);
        std::string target(res, (size_t)(sp2 - res));
        std::string prefix, origin;
        const char* reason = "";
        if (!canonical_target(target, HTTPRequest_methodType(req), &prefix, &origin, &reason)) {
            if (vl_log_at(3))
                CVLog_msg(MOD, "parse_request_line", "[%d:%s] resource refused: %s", thread_of(c), ip_of(c), reason);
            return refused(HTTPOUTCOME_BAD_REQUEST, "getting resource", target);
        }
        if (origin == "*") c->flags |= HTTPCLIENT_ASTERISK;
        int r = HTTPClient_strip_ids(c, origin);
        if (r != 0) return r;

        VLURL* url = HTTPRequest_getURL(req);
        VLURL* base = VLURL_base(url);
        VLURL_reset(url);
        VLURL_setBase(url, base);
        std::string text = prefix + origin;
        if (!VLURL_parse(url, text.data())) {
            CVLog_error(MOD, "parse_request_line", "[%d:%s] parse failed", thread_of(c), ip_of(c));
            return HTTPOUTCOME_NO_MEMORY;
        }
        // Location and Refresh targets of the answer resolve against the request.
        VLURL_setBase(HTTPResponse_getURL(HTTPRequest_response(req)), url);

        const char* v = sp2 + 1;
        // "HTTP/" and one digit, a dot and one digit: nothing else frames alike.
        if (strncmp(v, "HTTP/", 5) != 0 || !isdigit((unsigned char)v[5]) || v[6] != '.' ||
            !isdigit((unsigned char)v[7]) || v[8] != '\0')
            return refused(HTTPOUTCOME_BAD_REQUEST, "getting version", v);
        if (v[5] != '1' || (v[7] != '0' && v[7] != '1'))
            return refused(HTTPOUTCOME_BAD_VERSION, "unsupported version", v);
        HTTPRequest_setVersion(req, strtod(v + 5, nullptr));
        c->flags |= HTTPCLIENT_LINE_PARSED;
        return 0;
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "parse_request_line", "allocation error");
        return HTTPOUTCOME_NO_MEMORY;
    }
}

// ---- The engine's identifiers in the query ----

int HTTPClient_strip_resource_id(std::string& target, std::string* id) {
    size_t q = target.find('?');
    if (q == std::string::npos) return 0;
    std::string query = target.substr(q);
    if (!HTTPResource_stripID(query, id)) return 0;
    target.resize(q + query.size());
    return 1;
}

int HTTPClient_strip_form_id(std::string& text, size_t from, std::string* id) {
    const char* key = VLCommon_formIDKey();
    if (!key || from > text.size()) return 0;
    size_t keyLen = strlen(key);
    size_t at = from;
    for (;;) {
        at = text.find(key, at);
        if (at == std::string::npos) return 0;
        if (at == from || text[at - 1] == '&') break;
        at += keyLen;
    }
    size_t valueEnd = text.find('&', at + keyLen);
    if (valueEnd == std::string::npos) valueEnd = text.size();
    if (id) *id = text.substr(at + keyLen, valueEnd - at - keyLen);
    if (at > from) {
        text.erase(at - 1, valueEnd - at + 1);  // with the "&" before it
    } else {
        text.erase(at, valueEnd < text.size() ? valueEnd - at + 1 : valueEnd - at);
    }
    return 1;
}

int HTTPClient_strip_ids(HTTPClient* c, std::string& target) {
    HTTPRequest* req = c->request;
    size_t q = target.find('?');
    if (q == std::string::npos) {
        HTTPRequest_setIdsPresent(req, 0);
        return 0;
    }
    // A form without an action posts to its page's own address, query and
    // the engine's identifiers included: they go as from any address, and
    // the form's target check decides on the form.
    std::string id;
    if (HTTPClient_strip_resource_id(target, &id)) {
        if (!HTTPRequest_setResourceID(req, id.c_str())) return HTTPOUTCOME_NO_MEMORY;
        HTTPRequest_setIdsPresent(req, 1);
        return 0;
    }
    if (HTTPClient_strip_form_id(target, q + 1, &id)) {
        // (A POST's own form identifier comes with its body and takes the
        // place of this one, that of the GET form that made the address.)
        if (!HTTPRequest_setFormID(req, id.c_str())) return HTTPOUTCOME_NO_MEMORY;
        if (!target.empty() && target.back() == '?') target.pop_back();
        HTTPRequest_setIdsPresent(req, 1);
        return 0;
    }
    if (HTTPRequest_methodType(req) == METHOD_POST) {
        // Any other query of a POST is kept as sent.
        HTTPRequest_setIdsPresent(req, 0);
        return 0;
    }
    // A query the engine never issued counts as carrying identifiers: the
    // access check then refuses it unless the whole text was learned.
    const char* key = target[0] == '/' ? target.c_str() + 1 : target.c_str();
    HTTPRequest_setIdsPresent(req, HTTPClient_is_known_resource(key) ? 0 : 1);
    return 0;
}

// ---- Checks of the request line ----

int HTTPClient_valid_http_method(HTTPClient* c) {
    HTTPMethodList* l = vl_properties ? VLProperties_methodList(vl_properties) : nullptr;
    return HTTPMethodList_find(l, HTTPRequest_method(c->request)) ? 1 : 0;
}

int HTTPClient_validate_request_line(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPRequest* req = c->request;
    const char* method = HTTPRequest_method(req);
    if (strcasecmp(method, "OPTIONS") == 0) return 0;

    if (!HTTPClient_valid_http_method(c)) {
        int r = HTTPClient_refuse(c, "validate_request_line", 405, VLSTATS_METHOD, HTTPCLIENT_COUNT_ACTIVE,
                                  "invalid method '%s'", method);
        if (r != 0) return r;
    }
    if (!HTTPClient_is_allowed(c)) {
        // The access check counted the reason.
        const char* full = VLURL_fullText(HTTPRequest_getURL(req));
        CVLog_error(MOD, "validate_request_line", "[%d:%s] '%s' not allowed", thread_of(c), ip_of(c),
                    CVLog_escape(full).c_str());
        int r = HTTPClient_refuse(c, "validate_request_line", 403, -1, HTTPCLIENT_LOGGED, "%s not allowed", full);
        if (r != 0) return r;
    }
    const char* formID = HTTPRequest_formID(req);
    if (HTTPRequest_methodType(req) != METHOD_POST && formID && vl_properties &&
        VLProperties_validateForms(vl_properties)) {
        int r = HTTPClient_check_query_form(c);
        if (r > 0) r = HTTPClient_settle(c, r, -1, HTTPCLIENT_REFUSE);
        if (r != 0) return r;
    }
    return 0;
}

int HTTPClient_is_root(const char* resource) {
    HTTPRootList* l = vl_properties ? VLProperties_rootList(vl_properties) : nullptr;
    return resource && *resource && HTTPRootList_find(l, resource) ? 1 : 0;
}

int HTTPClient_is_open_path(const char* resource) {
    if (!resource || !*resource) return 0;
    std::string path(resource, strcspn(resource, "?"));
    // A path that climbs out once decoded is never inside a directory.
    if (!url_decode_string(path)) return 0;
    if (path.find("../") != std::string::npos || path.find("..\\") != std::string::npos) return 0;
    HTTPOpenPathList* l = vl_properties ? VLProperties_openPathList(vl_properties) : nullptr;
    return HTTPOpenPathList_find(l, resource) ? 1 : 0;
}

int HTTPClient_need_to_find_resource(HTTPClient* c) {
    bool actionRequired = vl_properties && VLProperties_actionRequired(vl_properties);
    return HTTPRequest_methodType(c->request) == METHOD_POST && !actionRequired ? 0 : 1;
}

int HTTPClient_is_allowed(HTTPClient* c) {
    if (!c || !c->request) return 0;
    VLURL* url = HTTPRequest_getURL(c->request);
    if (*VLURL_host(url) && !HTTPClient_is_site_authority(c, VLURL_authority(url))) return 0;
    const char* res = HTTPRequest_resourceName(c->request);
    if (HTTPClient_is_root(res) || HTTPClient_is_open_path(res)) return 1;
    return HTTPClient_validate_strict_links(c);
}

// Splits "host[:port]" ("[v6]:port" for IPv6); false when malformed.
static bool split_authority(std::string_view a, std::string_view* host, std::string_view* port) {
    *port = {};
    if (!a.empty() && a[0] == '[') {
        size_t close = a.find(']');
        if (close == std::string_view::npos) return false;
        *host = a.substr(1, close - 1);
        a.remove_prefix(close + 1);
        if (a.empty()) return true;
        if (a[0] != ':') return false;
        *port = a.substr(1);
    } else {
        size_t colon = a.find(':');
        *host = a.substr(0, colon);
        if (colon != std::string_view::npos) *port = a.substr(colon + 1);
        if (port->find(':') != std::string_view::npos) return false;
    }
    for (char ch : *port)
        if (ch < '0' || ch > '9') return false;
    return !host->empty();
}

// The address the browser reached the engine at, as text.
static std::string local_address(HTTPClient* c) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char text[INET6_ADDRSTRLEN] = "";
    if (getsockname(HTTPRequest_clientSockfd(c->request), (sockaddr*)&ss, &len) != 0) return "";
    if (ss.ss_family == AF_INET) inet_ntop(AF_INET, &((sockaddr_in*)&ss)->sin_addr, text, sizeof text);
    else if (ss.ss_family == AF_INET6) inet_ntop(AF_INET6, &((sockaddr_in6*)&ss)->sin6_addr, text, sizeof text);
    return text;
}

int HTTPClient_is_site_authority(HTTPClient* c, const char* authority) {
    std::string_view host, port;
    if (!c || !c->request || !authority || !split_authority(authority, &host, &port)) return 0;
    const char* site = vl_properties ? VLProperties_hostName(vl_properties) : nullptr;
    if (site && *site) return host.size() == strlen(site) && strncasecmp(host.data(), site, host.size()) == 0;
    // Over HTTPS the browser reached the listener of the SSL settings.
    HTTPSContext* tls = HTTPCache_ssl(HTTPRequest_clientCache(c->request)) && vl_properties
                            ? VLProperties_sslContext(vl_properties)
                            : nullptr;
    if (!port.empty()) {
        unsigned long n = port.size() > 5 ? 0 : strtoul(std::string(port).c_str(), nullptr, 10);
        if (!vl_properties) return 0;
        if (n != (tls ? HTTPSContext_getListenPort(tls) : (unsigned long)VLProperties_listenPort(vl_properties)))
            return 0;
    }
    const char* listen = tls ? HTTPSContext_getListenIpAddress(tls)
                             : vl_properties ? VLProperties_listenIpAddress(vl_properties) : nullptr;
    std::string mine = listen && *listen ? std::string(listen) : local_address(c);
    return !mine.empty() && host.size() == mine.size() && strncasecmp(host.data(), mine.data(), host.size()) == 0;
}

static const char* tail(const char* resource) { return resource[0] == '/' ? resource + 1 : resource; }

int HTTPClient_validate_strict_links(HTTPClient* c) {
    HTTPRequest* req = c->request;
    const char* key = tail(HTTPRequest_resourceName(req));
    if (!HTTPRequest_idsPresent(req)) {
        if (!HTTPClient_need_to_find_resource(c)) return 1;
        if (HTTPClient_is_known_resource(key)) return 1;
        HTTPClient_count(c, VLSTATS_FORCEFUL_BROWSING);
        return 0;
    }
    const char* resourceID = HTTPRequest_resourceID(req);
    if (!resourceID) {
        if (HTTPRequest_formID(req)) {
            if (!(vl_properties && VLProperties_actionRequired(vl_properties))) return 1;
            if (HTTPClient_is_known_resource(tail(VLURL_path(HTTPRequest_getURL(req))))) return 1;
        }
        HTTPClient_count(c, VLSTATS_FORCEFUL_BROWSING);
        return 0;
    }
    std::string learnedID;
    if (HTTPClient_lookup_resource(key, &learnedID) && (learnedID.empty() || learnedID == resourceID)) return 1;
    HTTPClient_count(c, VLSTATS_PARAMETER_TAMPERING);
    return 0;
}

// ---- Seams to the learned-site stores ----

int HTTPClient_lookup_resource(const char* key, std::string* id) {
    HTTPResource* r = HTTPResourceTree_find(key);
    if (!r) return 0;
    if (id) {
        const char* rid = HTTPResource_ID(r);
        try {
            id->assign(rid ? rid : "");
        } catch (const std::bad_alloc&) {
            HTTPResource_delete(r);
            return 0;
        }
    }
    HTTPResource_delete(r);
    return 1;
}

int HTTPClient_is_known_resource(const char* key) { return HTTPResourceTree_contains(key); }

// Whether a learned cookie set carries this identifier.
int HTTPClient_is_known_cookie_set(const char* cookieID) {
    HTTPCookie* set = HTTPCookieTree_find(cookieID);
    HTTPCookie_delete(set);
    return set ? 1 : 0;
}

// ---- Header lines ----

// The request's cookie-check record, made on its first Cookie line.
static HTTPCookieData* cookie_data(HTTPClient* c) {
    HTTPCookieData* d = HTTPRequest_cookie(c->request);
    if (d) return d;
    d = HTTPCookieData_new();
    if (!d) return nullptr;
    HTTPCookieData_setClientInfo(d, HTTPRequest_clientInfo(c->request));
    HTTPRequest_setCookie(c->request, d);
    return d;
}

// Checks one Cookie line against the set its identifier names and leaves in
// line what the web server is to receive: the checked cookies without the
// identifier. The set found goes to the answer, so that the cookies it sets
// join it.
int HTTPClient_validate_cookie(HTTPClient* c, std::string& line) {
    HTTPCookieData* d = cookie_data(c);
    if (!d) return HTTPOUTCOME_NO_MEMORY;
    HTTPCookieData_reset(d);
    HTTPCookieData_setStats(d, c->stats);
    if (HTTPCookieData_parse(d, line) != 0) return HTTPOUTCOME_NO_MEMORY;
    // Without strict cookies only the cookies that fail are kept back: a
    // script that rewrote one preference must not log the user out, and a
    // cookie the engine never issued is no attack on this site.
    HTTPCookieData_setLenient(d, !HTTPClient_passes(HTTPCLIENT_REFUSE) && vl_properties &&
                                    !VLProperties_strictCookies(vl_properties));
    int r = 0;
    std::string id;
    if (!HTTPCookieData_stripCookieID(d, &id)) {
        HTTPCookieData_refuseLine(d);
        r = 400;
    } else if (HTTPCookie* set = HTTPCookieTree_find(id.c_str())) {
        r = HTTPCookieData_validate(d, set);
        HTTPResponse* resp = HTTPRequest_response(c->request);
        if (!HTTPResponse_cookie(resp))
            HTTPResponse_setCookie(resp, set);
        else
            HTTPCookie_delete(set);
    } else {
        HTTPCookieData_do_unknown_cookieID(d);
        HTTPCookieData_refuseLine(d);
        r = 400;
    }
    try {
        line = HTTPCookieData_line(d);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "validate_cookie", "allocation error");
        return HTTPOUTCOME_NO_MEMORY;
    }
    return r;
}

// The reports of dropped cookies wait for the answer: their alerts carry
// the status the request got.
static void keep_dropped_reports(HTTPClient* c, VLAlertMsgList* msgs) {
    for (VLAlertMsg* m = VLAlertMsgList_first(msgs); m; m = VLAlertMsgList_next(msgs)) {
        const char* msg = VLAlertMsg_msg(m);
        try {
            c->droppedCookies.emplace_back(msg ? msg : "");
        } catch (const std::bad_alloc&) {
            HTTPRequest_logAlert(c->request, VLAlertMsg_status(m), VLAlertMsg_action(m), "%s", msg ? msg : "");
        }
    }
}

int HTTPClient_process_cookie_from_client(HTTPClient* c, std::string& line) {
    if (!vl_properties || !VLProperties_validateCookies(vl_properties)) return 0;
    int r = HTTPClient_validate_cookie(c, line);
    HTTPCookieData* d = HTTPRequest_cookie(c->request);
    bool lenient = d && d->lenient;
    if (r != 0 && r != HTTPOUTCOME_NO_MEMORY) {
        if (lenient)
            keep_dropped_reports(c, HTTPCookieData_alerts(d));
        else
            HTTPClient_do_cookie_alert_msgs(c);
    }
    HTTPCookieData_reset(d);
    if (r == 0 || r == HTTPOUTCOME_NO_MEMORY || !lenient) return r;
    // The line keeps the cookies that passed (none without a known
    // identifier: then it is not forwarded).
    return 0;
}

int HTTPClient_process_content_type_from_client(HTTPClient* c, const char* line) {
    const char* p = strchr(line, ':');
    if (!p) {
        CVLog_error(MOD, "process_content_type_from_client", "[%d:%s] missing ':'", thread_of(c), ip_of(c));
        return HTTPOUTCOME_BAD_LINE;
    }
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) {
        CVLog_error(MOD, "process_content_type_from_client", "[%d:%s] missing content-type value", thread_of(c), ip_of(c));
        return HTTPOUTCOME_BAD_LINE;
    }
    static const char kMultipart[] = "multipart/form-data";
    if (strncasecmp(p, kMultipart, sizeof kMultipart - 1) != 0) return 0;
    p += sizeof kMultipart - 1;
    if (*p == ';') ++p;
    while (*p == ' ' || *p == '\t') ++p;
    if (strncasecmp(p, "boundary=", 9) != 0) {
        CVLog_error(MOD, "process_content_type_from_client", "[%d:%s] missing boundary", thread_of(c), ip_of(c));
        return HTTPOUTCOME_BAD_LINE;
    }
    if (!HTTPRequest_setBoundary(c->request, p + 9)) {
        CVLog_error(MOD, "process_content_type_from_client", "set boundary failed.");
        return HTTPOUTCOME_NO_MEMORY;
    }
    return 0;
}

// ---- The body ----

// Whether the request is an entry point or lies in an unprotected directory.
static bool is_open_resource(HTTPClient* c) {
    if (!(c->flags & HTTPCLIENT_LINE_PARSED)) return false;
    const char* res = HTTPRequest_resourceName(c->request);
    return HTTPClient_is_root(res) || HTTPClient_is_open_path(res);
}

HTTPClientBodyUse HTTPClient_body_use(const char* contentType, long long length) {
    // Without a type it may be read as form data: it is held like form data.
    bool form = HTTPHeader_mediaType(contentType).empty() ||
                HTTPHeader_isMediaType(contentType, "application/x-www-form-urlencoded") ||
                HTTPHeader_isMediaType(contentType, "multipart/form-data");
    if (!form) return HTTPCLIENT_BODY_STREAM;
    return length > HTTPCLIENT_HELD_BODY_MAX ? HTTPCLIENT_BODY_TOO_LARGE : HTTPCLIENT_BODY_HOLD;
}

// Reads a held body of length bytes; the buffer grows with what arrives, so
// an announced length alone takes no memory. 0, NO_MEMORY or BODY_CUT.
static int read_held_body(HTTPClient* c, long long length, std::string& body) {
    HTTPCache* cc = HTTPRequest_clientCache(c->request);
    const size_t piece = 16384;
    try {
        while ((long long)body.size() < length) {
            size_t had = body.size();
            size_t want = (size_t)std::min<long long>((long long)piece, length - (long long)had);
            body.resize(had + want);
            long long got = HTTPCache_readBuffer(cc, body.data() + had, (long long)want);
            if (got < 1) {
                CVLog_error(MOD, "get_client_body", "[%d:%s] bytes read (%lld) != length (%lld)", thread_of(c),
                            ip_of(c), (long long)had, length);
                return HTTPOUTCOME_BODY_CUT;
            }
            body.resize(had + (size_t)got);
        }
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "get_client_body", "allocation error");
        return HTTPOUTCOME_NO_MEMORY;
    }
    return 0;
}

int HTTPClient_get_client_body(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPRequest* req = c->request;
    long long length = HTTPRequest_length(req);
    bool open = is_open_resource(c);
    if (length < 1) {
        if (HTTPRequest_methodType(req) == METHOD_POST && !open)
            return HTTPClient_refuse(c, "get_client_body", 400, -1, HTTPCLIENT_REFUSE, "no data in POST request");
        return 0;
    }
    const char* contentType = HTTPHeader_contentType(HTTPRequest_header(req));
    HTTPClientBodyUse use = HTTPClient_body_use(contentType, length);
    int refused = 0;
    if (use == HTTPCLIENT_BODY_TOO_LARGE) {
        refused = HTTPClient_refuse(c, "get_client_body", 413, -1, HTTPCLIENT_REFUSE,
                                    "request body of %lld bytes too large", length);
    } else if (use == HTTPCLIENT_BODY_STREAM && !open) {
        // Only form data can carry the form identifier a body needs here.
        refused = HTTPClient_refuse(c, "get_client_body", 400, -1, HTTPCLIENT_REFUSE, "missing form id");
    } else if (use == HTTPCLIENT_BODY_HOLD && HTMLFormData_charsetKind(HTTPHeader_charset(contentType).c_str()) < 0) {
        // The web server would decode other characters than the ones checked.
        refused = HTTPClient_refuse(c, "get_client_body", 400, VLSTATS_MALFORMED, HTTPCLIENT_REFUSE,
                                    "form data in charset '%s' refused", HTTPHeader_charset(contentType).c_str());
    }
    if (refused != 0) return refused;
    HTTPCache* cc = HTTPRequest_clientCache(req);
    // The browser waits for this before it sends the body; the web server
    // never sees the expectation (the header block drops it).
    if (HTTPHeader_expectContinue(HTTPRequest_header(req))) {
        if (!HTTPIO_sendContinue(cc)) {
            CVLog_error(MOD, "get_client_body", "[%d:%s] write failed %d %s", thread_of(c), ip_of(c),
                        HTTPCache_lastErrno(cc), strerror(HTTPCache_lastErrno(cc)));
            return HTTPOUTCOME_WRITE_FAILED;
        }
    }
    if (use != HTTPCLIENT_BODY_HOLD) {
        // It goes to the web server as it arrives, after the header.
        HTTPRequest_setStreamedBody(req, 1);
        return 0;
    }
    std::string body;
    int r = read_held_body(c, length, body);
    if (r != 0) return r;
    bool hasFormID = false;
    r = HTTPClient_take_body_form(c, body, &hasFormID);
    if (r < 0) return r;
    if (!HTTPRequest_setBody(req, body.data(), body.size())) return HTTPOUTCOME_NO_MEMORY;
    if (hasFormID) {
        // The identifier left the body and filtering may have changed it:
        // the web server gets the length of what it receives.
        if (!HTTPRequest_setLength(req, HTTPRequest_bodyLength(req))) {
            CVLog_error(MOD, "process_form_data", "[%d:%s] set length failed", thread_of(c), ip_of(c));
            return HTTPOUTCOME_NO_MEMORY;
        }
        return HTTPClient_settle(c, r, -1, HTTPCLIENT_REFUSE);
    }
    if (open) return 0;
    return HTTPClient_refuse(c, "get_client_body", 400, -1, HTTPCLIENT_REFUSE, "missing form id");
}

// ---- Alerts, W3C record, logged headers ----

void HTTPClient_do_alert_msgs(HTTPClient* c, VLAlertMsgList* msgs) {
    if (!c || !c->request || !msgs) return;
    for (VLAlertMsg* m = VLAlertMsgList_first(msgs); m; m = VLAlertMsgList_next(msgs)) {
        const char* msg = VLAlertMsg_msg(m);
        HTTPRequest_logAlert(c->request, VLAlertMsg_status(m), VLAlertMsg_action(m), "%s", msg ? msg : "");
    }
}

void HTTPClient_do_cookie_alert_msgs(HTTPClient* c) {
    if (c && c->request) HTTPClient_do_alert_msgs(c, HTTPCookieData_alerts(HTTPRequest_cookie(c->request)));
}

// Queues the request's record with the W3C log writer (when it is on).
void HTTPClient_write_w3c_log(HTTPClient* c) {
    if (!c || !c->request) return;
    HTTPRequest* req = c->request;
    HTTPResponse* resp = HTTPRequest_response(req);
    W3CLog_logRequest(ip_of(c), HTTPRequest_method(req), HTTPRequest_resourceName(req), HTTPResponse_status(resp),
                      HTTPResponse_length(resp));
}

int HTTPClient_is_log_request_header(const char* line) {
    HTTPLogHeaderList* l = vl_properties ? VLProperties_logRequestHeaderList(vl_properties) : nullptr;
    return HTTPLogHeaderList_find(l, line) ? 1 : 0;
}

int HTTPClient_is_log_response_header(const char* line) {
    HTTPLogHeaderList* l = vl_properties ? VLProperties_logResponseHeaderList(vl_properties) : nullptr;
    return HTTPLogHeaderList_find(l, line) ? 1 : 0;
}
