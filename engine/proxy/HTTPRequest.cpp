/*
 * Holds one browser request's state across the proxy pipeline. HTTPRequest_new builds the header,
 * response, stats, client info and two buffered caches, one for the browser side and one for the
 * web-server side. HTTPRequest_reset clears the per-request fields between keep-alive requests but
 * keeps those objects. Alerts logged while the header is still being read may wait in heldAlerts
 * until HTTPRequest_endHeader, because whether a 403 or 404 refusal is routine depends on fields
 * such as Sec-Fetch-Mode that may come later in the header. The browser socket is half-closed and
 * drained before it is closed, while the web-server socket simply has its SSL handle freed and is
 * closed.
 */
#include "HTTPRequest.h"

#include "HTTPBody.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <new>

#include "HTTPCache.h"
#include "HTTPClientInfo.h"
#include "HTTPCookieData.h"
#include "HTTPHeader.h"
#include "HTTPResponse.h"
#include "HTTPStats.h"
#include "VLAlertLog.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLURL.h"

static const char* const MOD = "HTTPRequest";

// How long a closing connection is drained of what the browser still sends.
static const int kLingerMs = 1000;

// Every part is made even when an earlier one failed; a partly built request then goes to
// HTTPRequest_delete as a whole.
HTTPRequest* HTTPRequest_new() {
    HTTPRequest* r = new (std::nothrow) HTTPRequest();
    if (!r) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "new", "allocation error");
        return nullptr;
    }
    r->header = HTTPHeader_new();
    if (r->header) HTTPHeader_setRequestType(r->header);
    r->response = HTTPResponse_new();
    r->clientCache = HTTPCache_new();
    r->serverCache = HTTPCache_new();
    r->stats = HTTPStats_new();
    r->clientInfo = HTTPClientInfo_new();
    if (!r->header || !r->response || !r->clientCache || !r->serverCache || !r->stats || !r->clientInfo) {
        CVLog_error(MOD, "new", "new failed");
        HTTPRequest_delete(r);
        return nullptr;
    }
    // Both caches point at one client info, so both sides share the same client IP and thread
    // number.
    HTTPCache_setClientInfo(r->clientCache, r->clientInfo);
    HTTPCache_setClientInfo(r->serverCache, r->clientInfo);
    return r;
}

void HTTPRequest_delete(HTTPRequest* r) {
    if (!r) return;
    HTTPHeader_delete(r->header);
    HTTPResponse_delete(r->response);
    HTTPCache_delete(r->clientCache);
    HTTPCache_delete(r->serverCache);
    HTTPStats_delete(r->stats);
    HTTPClientInfo_delete(r->clientInfo);
    // The request owns its cookie, since HTTPRequest_setCookie deletes the one it replaces;
    // formData and alertLog are not freed here.
    HTTPCookieData_delete(r->cookie);
    delete r;
}

void HTTPRequest_reset(HTTPRequest* r, int result) {
    if (!r) return;
    // An alert never waits past its request.
    HTTPRequest_endHeader(r, 0);
    HTTPHeader_reset(r->header);
    HTTPResponse_reset(r->response);
    // Only a request that ended with result 0 stops its stats and adds its byte counts, and those
    // counts are read before HTTPCache_reset runs on the caches.
    if (result == 0) {
        HTTPStats_stop(r->stats);
        HTTPStats_increment(r->stats, HTTPSTATS_BYTES_FROM_CLIENT, HTTPCache_bytesRead(r->clientCache));
        HTTPStats_increment(r->stats, HTTPSTATS_BYTES_TO_CLIENT, HTTPCache_bytesWritten(r->clientCache));
        HTTPStats_increment(r->stats, HTTPSTATS_BYTES_FROM_SERVER, HTTPCache_bytesRead(r->serverCache));
        HTTPStats_increment(r->stats, HTTPSTATS_BYTES_TO_SERVER, HTTPCache_bytesWritten(r->serverCache));
    }
    HTTPCache_reset(r->clientCache);
    HTTPCache_reset(r->serverCache);
    // The cookie object is reset, not deleted, so it stays attached for the next request.
    HTTPCookieData_reset(r->cookie);
    r->body.reset();
    r->boundary.clear();
    r->requestLine.reset();
    r->resourceID.reset();
    r->formID.reset();
    r->method[0] = '\0';
    // The next request names its own method; a stale code would steer its
    // checks when its request line cannot be read.
    r->methodType = 0;
    // HTTPREQUEST_READING_HEADER was already cleared by HTTPRequest_endHeader above; flag bits
    // other than these three survive the reset.
    r->flags &= ~(HTTPREQUEST_IDS_PRESENT | HTTPREQUEST_STREAMED_BODY | HTTPREQUEST_SENT_IN_PART);
}

// Reads and drops what the peer still sends until it closes or the time is up.
static void drain(int fd, int ms) {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so the total wait stays at ms however many reads happen; with
    // 1000 ms and data at 300 ms, the next poll gets about 700.
    const auto end = clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    for (;;) {
        long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, (int)left);
        // An interrupted poll is retried, and the remaining time is computed again.
        if (n < 0 && errno == EINTR) continue;
        // 0 means the time is up and a negative value means a poll error; either ends the drain.
        if (n <= 0) return;
        // MSG_DONTWAIT keeps a readiness report without data from blocking past the deadline.
        ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // 0 bytes means the browser closed its side, which is the normal end.
        if (got <= 0) return;
    }
}

// Order matters: flush the buffered answer, send the TLS close notice, half-close the write side,
// drain for up to kLingerMs, then close.
void HTTPRequest_closeClientSocket(HTTPRequest* r) {
    if (!r) return;
    int fd = HTTPCache_sockfd(r->clientCache);
    if (fd < 0) return;
    HTTPCache_flush(r->clientCache);
    if (SSL* ssl = HTTPCache_ssl(r->clientCache)) SSL_shutdown(ssl);
    // A close with unread input sends a reset, which may destroy the answer
    // still on its way; close only after the browser had time to read it.
    if (shutdown(fd, SHUT_WR) == 0) drain(fd, kLingerMs);
    close(fd);
    // Storing -1 makes a second call return at once and makes HTTPRequest_clientSockfd report the
    // socket closed.
    HTTPCache_setSockfd(r->clientCache, -1);
}

void HTTPRequest_closeServerSocket(HTTPRequest* r) {
    if (!r) return;
    // A TLS handle toward the web server serves one socket: the next one
    // gets a fresh handle.
    if (SSL* ssl = HTTPCache_ssl(r->serverCache)) {
        // The handle is freed before the descriptor check, so a handle left without a socket is
        // still released.
        SSL_free(ssl);
        HTTPCache_clearSsl(r->serverCache);
    }
    int fd = HTTPCache_sockfd(r->serverCache);
    if (fd < 0) return;
    close(fd);
    // Storing -1 makes a later call skip the close.
    HTTPCache_setSockfd(r->serverCache, -1);
}

void HTTPRequest_closeSockets(HTTPRequest* r) {
    // The browser side is closed first, so its buffered answer is flushed before the web-server
    // socket goes.
    HTTPRequest_closeClientSocket(r);
    HTTPRequest_closeServerSocket(r);
}

// The accessors below accept a null request: the getters give nullptr, "", -1 or 0, and the
// setters do nothing.
HTTPHeader* HTTPRequest_header(const HTTPRequest* r) { return r ? r->header : nullptr; }
HTTPCache* HTTPRequest_clientCache(const HTTPRequest* r) { return r ? r->clientCache : nullptr; }
HTTPCache* HTTPRequest_serverCache(const HTTPRequest* r) { return r ? r->serverCache : nullptr; }
int HTTPRequest_clientSockfd(const HTTPRequest* r) { return r ? HTTPCache_sockfd(r->clientCache) : -1; }
void HTTPRequest_setClientSockfd(HTTPRequest* r, int fd) {
    if (r) HTTPCache_setSockfd(r->clientCache, fd);
}
int HTTPRequest_serverSockfd(const HTTPRequest* r) { return r ? HTTPCache_sockfd(r->serverCache) : -1; }
void HTTPRequest_setServerSockfd(HTTPRequest* r, int fd) {
    if (r) HTTPCache_setSockfd(r->serverCache, fd);
}
int HTTPRequest_methodType(const HTTPRequest* r) { return r ? r->methodType : 0; }
void HTTPRequest_setMethodType(HTTPRequest* r, int type) {
    if (r) r->methodType = type;
}
const char* HTTPRequest_method(const HTTPRequest* r) { return r ? r->method : ""; }
void HTTPRequest_setMethod(HTTPRequest* r, const char* method) {
    if (!r) return;
    // snprintf cuts the method to HTTPREQUEST_METHOD_MAX characters and always ends it with a
    // terminator; a null method becomes empty.
    snprintf(r->method, HTTPREQUEST_METHOD_MAX + 1, "%s", method ? method : "");
}
const char* HTTPRequest_requestLine(const HTTPRequest* r) {
    return r && r->requestLine ? r->requestLine->c_str() : "";
}
// This tells an absent request line from an empty one, which HTTPRequest_requestLine, giving ""
// for both, cannot.
int HTTPRequest_hasRequestLine(const HTTPRequest* r) { return r && r->requestLine ? 1 : 0; }

// Stores a copy of text in field; 1, or 0 without memory.
static int store(std::optional<std::string>& field, const char* text, const char* function) {
    try {
        // A null text clears the field, so its getter then gives nullptr or "".
        if (text)
            field = text;
        else
            field.reset();
        return 1;
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, MOD, function, "allocation error");
        return 0;
    }
}

int HTTPRequest_setRequestLine(HTTPRequest* r, const char* line) {
    return r ? store(r->requestLine, line, "setRequestLine") : 0;
}
HTTPResponse* HTTPRequest_response(const HTTPRequest* r) { return r ? r->response : nullptr; }
HTMLFormData* HTTPRequest_formData(const HTTPRequest* r) { return r ? r->formData : nullptr; }
void HTTPRequest_setFormData(HTTPRequest* r, HTMLFormData* data) {
    if (r) r->formData = data;
}
HTTPCookieData* HTTPRequest_cookie(const HTTPRequest* r) { return r ? r->cookie : nullptr; }
void HTTPRequest_setCookie(HTTPRequest* r, HTTPCookieData* cookie) {
    if (!r) return;
    // Setting the same cookie again does not free it; any other cookie held before is deleted.
    if (r->cookie != cookie) HTTPCookieData_delete(r->cookie);
    r->cookie = cookie;
}
VLAlertLog* HTTPRequest_alertLog(const HTTPRequest* r) { return r ? r->alertLog : nullptr; }
void HTTPRequest_setAlertLog(HTTPRequest* r, VLAlertLog* log) {
    if (r) r->alertLog = log;
}
HTTPStats* HTTPRequest_stats(const HTTPRequest* r) { return r ? r->stats : nullptr; }
HTTPClientInfo* HTTPRequest_clientInfo(const HTTPRequest* r) { return r ? r->clientInfo : nullptr; }
const char* HTTPRequest_clientIp(const HTTPRequest* r) { return r ? HTTPClientInfo_clientIp(r->clientInfo) : ""; }
void HTTPRequest_setClientIp(HTTPRequest* r, const char* ip) {
    if (r) HTTPClientInfo_setClientIp(r->clientInfo, ip);
}
int HTTPRequest_threadNum(const HTTPRequest* r) { return r ? HTTPClientInfo_threadNum(r->clientInfo) : 0; }
void HTTPRequest_setThreadNum(HTTPRequest* r, int n) {
    if (r) HTTPClientInfo_setThreadNum(r->clientInfo, n);
}
const char* HTTPRequest_resourceID(const HTTPRequest* r) {
    // Unlike the request line, an unset resource ID gives nullptr, not "".
    return r && r->resourceID ? r->resourceID->c_str() : nullptr;
}
int HTTPRequest_setResourceID(HTTPRequest* r, const char* id) {
    return r ? store(r->resourceID, id, "setResourceID") : 0;
}
const char* HTTPRequest_formID(const HTTPRequest* r) { return r && r->formID ? r->formID->c_str() : nullptr; }
int HTTPRequest_setFormID(HTTPRequest* r, const char* id) { return r ? store(r->formID, id, "setFormID") : 0; }
int HTTPRequest_idsPresent(const HTTPRequest* r) { return r && (r->flags & HTTPREQUEST_IDS_PRESENT) ? 1 : 0; }
void HTTPRequest_setIdsPresent(HTTPRequest* r, int on) {
    if (!r) return;
    if (on)
        r->flags |= HTTPREQUEST_IDS_PRESENT;
    else
        r->flags &= ~(HTTPREQUEST_IDS_PRESENT | HTTPREQUEST_STREAMED_BODY | HTTPREQUEST_SENT_IN_PART);
}

const char* HTTPRequest_body(const HTTPRequest* r) { return r && r->body ? r->body->data() : nullptr; }
long long HTTPRequest_bodyLength(const HTTPRequest* r) { return r && r->body ? (long long)r->body->size() : 0; }
int HTTPRequest_setBody(HTTPRequest* r, const char* data, size_t n) { return r ? HTTPBody_set(r->body, data, n, MOD) : 0; }
static void set_flag(HTTPRequest* r, uint32_t flag, int on) {
    if (r) r->flags = on ? (r->flags | flag) : (r->flags & ~flag);
}
int HTTPRequest_streamedBody(const HTTPRequest* r) { return r && (r->flags & HTTPREQUEST_STREAMED_BODY) ? 1 : 0; }
void HTTPRequest_setStreamedBody(HTTPRequest* r, int on) { set_flag(r, HTTPREQUEST_STREAMED_BODY, on); }
int HTTPRequest_sentInPart(const HTTPRequest* r) { return r && (r->flags & HTTPREQUEST_SENT_IN_PART) ? 1 : 0; }
void HTTPRequest_setSentInPart(HTTPRequest* r, int on) { set_flag(r, HTTPREQUEST_SENT_IN_PART, on); }

void HTTPRequest_clearBody(HTTPRequest* r) {
    if (r) r->body.reset();
}
const char* HTTPRequest_boundary(const HTTPRequest* r) { return r ? r->boundary.c_str() : ""; }
int HTTPRequest_setBoundary(HTTPRequest* r, const char* boundary) {
    if (!r) return 0;
    try {
        r->boundary = boundary ? boundary : "";
        return 1;
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "setBoundary", "allocation error");
        return 0;
    }
}

double HTTPRequest_version(const HTTPRequest* r) { return r ? HTTPHeader_version(r->header) : 0; }
void HTTPRequest_setVersion(HTTPRequest* r, double v) {
    if (r) HTTPHeader_setVersion(r->header, v);
}
int HTTPRequest_keepAlive(const HTTPRequest* r) { return r ? HTTPHeader_keepAlive(r->header) : 0; }
void HTTPRequest_setKeepAlive(HTTPRequest* r, int on) {
    if (r) HTTPHeader_setKeepAlive(r->header, on);
}
// The version is a double, so a band is compared rather than equality: 1.1 gives 1, while 1.0 and
// 2.0 give 0.
int HTTPRequest_is11(const HTTPRequest* r) {
    double v = HTTPRequest_version(r);
    return v > 1.05 && v < 1.15 ? 1 : 0;
}
long long HTTPRequest_length(const HTTPRequest* r) { return r ? HTTPHeader_length(r->header) : -1; }
int HTTPRequest_setLength(HTTPRequest* r, long long n) { return r ? HTTPHeader_setLength(r->header, n) : 0; }
VLURL* HTTPRequest_getURL(const HTTPRequest* r) { return r ? HTTPHeader_getURL(r->header) : nullptr; }
const char* HTTPRequest_resourceName(const HTTPRequest* r) { return VLURL_composed(HTTPRequest_getURL(r)); }
const char* HTTPRequest_queryString(const HTTPRequest* r) { return VLURL_queryText(HTTPRequest_getURL(r)); }
// Only the lowest bit of the header's flag is reported.
int HTTPRequest_headerFlag(const HTTPRequest* r) { return r ? (HTTPHeader_flag(r->header) & 1) : 0; }
const char* HTTPRequest_userAgent(const HTTPRequest* r) {
    const char* s = r ? HTTPHeader_getUserAgent(r->header) : nullptr;
    return s ? s : "";
}
const char* HTTPRequest_referer(const HTTPRequest* r) {
    const char* s = r ? HTTPHeader_getReferer(r->header) : nullptr;
    return s ? s : "";
}

// The trimmed value of the request's header field name; empty when absent.
static std::string_view header_field(const HTTPHeader* h, std::string_view name) {
    // The first line whose name matches without regard to case wins; a value such as
    // "Sec-Fetch-Mode:  cors\r\n" gives "cors". The view points into h->lines and stays valid only
    // while those lines are unchanged.
    for (const std::string& line : h->lines) {
        // The size test keeps line[name.size()] in range, and the colon test rejects longer names
        // that share the prefix, such as "Purposes:" when "Purpose" is asked for.
        if (line.size() <= name.size() || line[name.size()] != ':' ||
            strncasecmp(line.data(), name.data(), name.size()) != 0)
            continue;
        std::string_view v(line);
        v.remove_prefix(name.size() + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
            v.remove_suffix(1);
        return v;
    }
    return {};
}

static bool equals_nocase(std::string_view a, const char* b) {
    // The lengths are compared first, so a prefix such as "pre" never equals "prefetch".
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// What an alert reports: a violation, a routine event, or either as the
// request's header says. Routine events are a cookie dropped or characters
// filtered while the request goes on, and the refusal of a request the
// browser makes on its own (the site icon, a prefetch, a page script's
// background request), not one the user asked for.
enum class AlertKind { violation, routine, byHeader };

// For example, "Dropped" or "Filtered" is routine whatever the status; a POST refused with 403 is
// a violation; a GET of /favicon.ico?v=2 with 404 is routine; and a GET of /page with 403 is left
// to the header.
static AlertKind alert_kind(const HTTPRequest* r, int status, const char* action) {
    if (action && (strcmp(action, "Dropped") == 0 || strcmp(action, "Filtered") == 0)) return AlertKind::routine;
    if (status != 403 && status != 404) return AlertKind::violation;
    const char* method = HTTPRequest_method(r);
    if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) return AlertKind::violation;
    const char* uri = HTTPRequest_resourceName(r);
    std::string_view path(uri ? uri : "");
    // Without a '?', find gives npos and the whole path is kept.
    path = path.substr(0, path.find('?'));
    if (path == "/favicon.ico") return AlertKind::routine;
    return AlertKind::byHeader;
}

// Whether the header marks a request the browser makes on its own.
static bool browser_made(const HTTPRequest* r) {
    // A request is counted as browser-made when it is marked as a prefetch, or when its
    // Sec-Fetch-Mode is set to anything but navigate (cors, no-cors). A header without
    // Sec-Fetch-Mode counts as a request the user made.
    if (equals_nocase(header_field(r->header, "Sec-Purpose"), "prefetch") ||
        equals_nocase(header_field(r->header, "Purpose"), "prefetch"))
        return true;
    std::string_view mode = header_field(r->header, "Sec-Fetch-Mode");
    return !mode.empty() && !equals_nocase(mode, "navigate");
}

static void write_alert(HTTPRequest* r, int status, const char* action, const char* msg, const char* requestURI,
                        bool routine) {
    VLAlertFields f{};
    f.dateTime = nullptr;
    f.msg = msg;
    f.ip = HTTPRequest_clientIp(r);
    f.request = HTTPRequest_requestLine(r);
    f.action = action;
    f.requestURI = requestURI;
    f.method = HTTPRequest_method(r);
    f.statusCode = status;
    f.contentType = HTTPHeader_contentType(r->header);
    // Without loaded properties, passive mode is reported as 0.
    f.passiveMode = vl_properties ? VLProperties_passiveMode(vl_properties) : 0;
    f.routine = routine ? 1 : 0;
    VLAlertLog_log(r->alertLog, &f);
}

// Keeps an alert until the header's end; false when there is no room (it is
// then written at once).
static bool hold_alert(HTTPRequest* r, int status, const char* action, const char* msg, AlertKind kind) {
    // The message, action and URI are copied now, because msg and actionText live on
    // HTTPRequest_logAlert's stack.
    try {
        HTTPRequestHeldAlert a;
        a.status = status;
        if (action) a.action = action;
        a.msg = msg;
        a.requestURI = HTTPRequest_resourceName(r);
        a.routine = kind == AlertKind::routine;
        a.headerDecides = kind == AlertKind::byHeader;
        r->heldAlerts.push_back(std::move(a));
        return true;
    } catch (const std::bad_alloc&) {
        // The caller then writes the alert at once instead of holding it.
        return false;
    }
}

void HTTPRequest_logAlert(HTTPRequest* r, int status, const char* action, const char* format, ...) {
    if (!r || !format) return;
    // Messages longer than the buffer are cut off by vsnprintf.
    char msg[8192];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    char actionText[8192];
    if (action) snprintf(actionText, sizeof actionText, "%s", action);
    const char* act = action ? actionText : nullptr;
    AlertKind kind = alert_kind(r, status, act);
    // Those after a waiting alert wait too, so the records keep their order.
    if ((r->flags & HTTPREQUEST_READING_HEADER) && (kind == AlertKind::byHeader || !r->heldAlerts.empty()) &&
        hold_alert(r, status, act, msg, kind))
        return;
    // Outside header reading, a header-decided kind is judged from the header as it now stands.
    write_alert(r, status, act, msg, HTTPRequest_resourceName(r),
                kind == AlertKind::routine || (kind == AlertKind::byHeader && browser_made(r)));
}

// From now on, header-decided alerts may wait until HTTPRequest_endHeader.
void HTTPRequest_beginHeader(HTTPRequest* r) {
    if (r) r->flags |= HTTPREQUEST_READING_HEADER;
}

// With complete 0, as HTTPRequest_reset passes, no header field is read, so a held header-decided
// alert such as a 403 GET is written as a violation; routine ones stay routine.
void HTTPRequest_endHeader(HTTPRequest* r, int complete) {
    if (!r) return;
    r->flags &= ~HTTPREQUEST_READING_HEADER;
    if (r->heldAlerts.empty()) return;
    const bool byBrowser = complete && browser_made(r);
    for (const HTTPRequestHeldAlert& a : r->heldAlerts)
        write_alert(r, a.status, a.action ? a.action->c_str() : nullptr, a.msg.c_str(), a.requestURI.c_str(),
                    a.routine || (a.headerDecides && byBrowser));
    // The list is emptied, so later calls and HTTPRequest_holdsAlert see nothing held.
    r->heldAlerts.clear();
}

int HTTPRequest_holdsAlert(const HTTPRequest* r) { return r && !r->heldAlerts.empty() ? 1 : 0; }
