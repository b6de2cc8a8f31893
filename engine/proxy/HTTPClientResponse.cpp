// The answer side of the pipeline: forwards an accepted request, reads the
// web server's answer, frames its body by status, method and length, hands
// pages and style sheets to the learning modules and relays the rest.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "CVLog.h"
#include "HTMLBlock.h"
#include "HTMLBlockList.h"
#include "HTMLDoc.h"
#include "HTTPCache.h"
#include "HTTPClient.h"
#include "HTTPClientPrivate.h"
#include "HTTPCookie.h"
#include "HTTPCookieTree.h"
#include "HTTPHeader.h"
#include "HTTPIO.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "HTTPRootList.h"
#include "HTTPScriptFetch.h"
#include "HTMLStyleSheet.h"
#include "JVAScript.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"

static const char* const MOD = "HTTPClient";

enum { kRelayPiece = 16384, kUnknownPiece = 16384 };

static HTTPResponse* response_of(HTTPClient* c) { return HTTPRequest_response(c->request); }
static HTTPCache* client_side(HTTPClient* c) { return HTTPRequest_clientCache(c->request); }
static HTTPCache* server_side(HTTPClient* c) { return HTTPRequest_serverCache(c->request); }

// Answers that carry no body whatever their header says: to HEAD, and with
// status 1xx, 204 or 304.
static bool has_no_body(HTTPClient* c) {
    int status = HTTPResponse_status(response_of(c));
    return HTTPRequest_methodType(c->request) == METHOD_HEAD || (status >= 100 && status < 200) || status == 204 ||
           status == 304;
}

static int flush_client(HTTPClient* c, const char* function) {
    HTTPCache* cc = client_side(c);
    if (HTTPCache_flush(cc)) return 0;
    int e = HTTPCache_lastErrno(cc);
    CVLog_error(MOD, function, "[%d:%s] flush failed %d %s", thread_of(c), ip_of(c), e, strerror(e));
    return HTTPOUTCOME_WRITE_FAILED;
}

// Writes n bytes to the browser; a short write is logged as writing `what`
// and gives `failure`.
static int write_to_client(HTTPClient* c, const char* data, long long n, const char* function, const char* what,
                           int failure) {
    HTTPCache* cc = client_side(c);
    long long w = HTTPCache_writeBuffer(cc, data, n);
    if (w == n) return 0;
    int e = HTTPCache_lastErrno(cc);
    CVLog_error(MOD, function, "[%d:%s] bytes written (%lld) != len (%lld), error %d %s writing %s", thread_of(c),
                ip_of(c), w, n, e, strerror(e), what);
    return failure;
}

// Passes n relayed bytes on to the browser; a short write is logged with the
// count under `label` and gives -5.
static int relay_to_client(HTTPClient* c, const char* data, long long n, const char* function, const char* label) {
    long long w = HTTPCache_writeBuffer(client_side(c), data, n);
    if (w == n) return 0;
    int e = HTTPCache_lastErrno(client_side(c));
    CVLog_error(MOD, function, "[%d:%s] write buffer returned %lld, %s = %lld, %d %s", thread_of(c), ip_of(c), w, label,
                n, e, strerror(e));
    return HTTPOUTCOME_WRITE_FAILED;
}

// ---- Forwarding and reading the answer ----

int HTTPClient_get_from_server(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPResponse* resp = response_of(c);
    int status = HTTPIO_load(c->request);
    if (status < 0) return status;
    HTTPResponse_setStatus(resp, status);
    int r = HTTPClient_get_server_header(c);
    if (r != 0) {
        CVLog_error(MOD, "get_from_server", "[%d:%s] get server header failed", thread_of(c), ip_of(c));
        return r;
    }
    // The web server took the submission (a page, or a redirect after the
    // post): its page's forms are used up, whatever becomes of the relay.
    if (status >= 200 && status < 400) HTTPClient_remove_form(c);
    if (HTTPRequest_methodType(c->request) == METHOD_HEAD && HTTPResponse_isHTML(resp)) {
        // The engine rewrites such a page, so the length of the web server's
        // page is not the length the browser would get.
        HTTPHeader_removeLength(HTTPResponse_header(resp));
    }
    if (status < 200) {
        // An interim answer other than "100 Continue" is relayed alone; what
        // follows it is not this pipeline's to frame.
        HTTPResponse_setKeepAlive(resp, 0);
    }
    if (!has_no_body(c)) {
        if (HTTPResponse_isHTML(resp)) {
            r = HTTPClient_prep_HTML_document(c);
            if (r != 0) return r;
        } else if (HTTPResponse_isCSS(resp) && status == 200) {
            r = HTTPClient_prep_stylesheet(c);
            if (r != 0) return r;
        }
        r = HTTPResponse_isChunked(resp) ? HTTPClient_get_server_chunked_body(c) : HTTPClient_get_server_body(c);
        if (r != 0) return r;
    }
    // The web server did not take the whole request: neither connection is
    // in step any more, so neither carries another request.
    if (HTTPRequest_sentInPart(c->request)) {
        HTTPResponse_setKeepAlive(resp, 0);
        HTTPRequest_closeServerSocket(c->request);
    }
    return 0;
}

// Reads one header line of the answer; pieces of a line longer than one read
// are joined. Its length, or a negative result.
static int read_server_line(HTTPClient* c, std::string& line) {
    static thread_local char buf[HTTPCLIENT_SERVER_LINE_MAX + 1];
    line.clear();
    for (;;) {
        int n = HTTPIO_readLine(server_side(c), buf, HTTPCLIENT_SERVER_LINE_MAX);
        if (n < 0) {
            CVLog_error(MOD, "get_server_header", "[%d:%s] bytes read == %d", thread_of(c), ip_of(c), n);
            return HTTPOUTCOME_READ_FAILED;
        }
        try {
            line.append(buf, (size_t)n);
        } catch (const std::bad_alloc&) {
            CVLog_osError(__LINE__, ENOMEM, MOD, "get_server_header", "allocation error");
            return HTTPOUTCOME_NO_MEMORY;
        }
        if (line.size() > HTTPCLIENT_SERVER_LINE_TOTAL_MAX) {
            CVLog_error(MOD, "get_server_header", "[%d:%s] header line too long", thread_of(c), ip_of(c));
            return HTTPOUTCOME_READ_FAILED;
        }
        if (n < HTTPCLIENT_SERVER_LINE_MAX) return (int)line.size();
    }
}

int HTTPClient_get_server_header(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPResponse* resp = response_of(c);
    HTTPHeader* h = HTTPResponse_header(resp);
    if (!HTTPClient_put_line(h, HTTPResponse_statusLine(resp))) {
        CVLog_error(MOD, "get_server_header", "[%d:%s] put line(1) failed", thread_of(c), ip_of(c));
        return HTTPOUTCOME_NO_MEMORY;
    }
    HTTPResponse_setHeaderFlag(resp, HTTPRequest_headerFlag(c->request));
    std::string line;
    for (int count = 0;; ++count) {
        int n = read_server_line(c, line);
        if (n < 0) return n;
        if (n == 0) return 0;
        if (count >= HTTPCLIENT_HEADER_LINES_MAX) {
            CVLog_error(MOD, "get_server_header", "[%d:%s] too many header lines", thread_of(c), ip_of(c));
            return HTTPOUTCOME_READ_FAILED;
        }
        if (vl_log_at(1) && vl_log_at(HTTPClient_is_log_response_header(line.c_str()) ? 1 : 3))
            CVLog_msg(MOD, "get_server_header", "[%d:%s] %s", thread_of(c), ip_of(c), CVLog_escape(line.c_str()).c_str());
        if (HTTPClient_starts_with(line.c_str(), "Set-Cookie:")) {
            int r = HTTPClient_process_cookie_from_server(c, line.c_str());
            if (r != 0) return r;
        }
        if (!HTTPClient_is_ok_response_header_line(c, line.c_str())) continue;
        if (!HTTPClient_put_line(h, line)) {
            // An answer framed against the rules (conflicting or invalid
            // lengths, too many lines) is no answer: the browser gets the
            // gateway page.
            if (HTTPHeader_error(h) != 0) {
                CVLog_error(MOD, "get_server_header", "[%d:%s] malformed answer header (%s)", thread_of(c), ip_of(c),
                            HTTPHeader_errorText(h));
                return HTTPOUTCOME_READ_FAILED;
            }
            CVLog_error(MOD, "get_server_header", "[%d:%s] put line(2) failed", thread_of(c), ip_of(c));
            return HTTPOUTCOME_NO_MEMORY;
        }
    }
}

int HTTPClient_is_ok_response_header_line(HTTPClient* c, const char* line) {
    if (!HTTPClient_starts_with(line, "ETag:") && !HTTPClient_starts_with(line, "Last-Modified:")) return 1;
    // Entry pages are always fetched and learned afresh.
    return HTTPClient_is_root(HTTPRequest_resourceName(c->request)) ? 0 : 1;
}

// ---- Cookies the answer sets ----

// The answer's cookie set. The first time an answer needs one (and the
// request named none), a new set is made and stored, and the identifier
// cookie that names it joins the answer's header. *made: a new set was
// made; with made given, the caller stores it (once its first cookie is in).
static HTTPCookie* answer_cookie_set(HTTPClient* c, int* result, bool* made = nullptr) {
    HTTPResponse* resp = response_of(c);
    *result = 0;
    if (made) *made = false;
    if (HTTPCookie* set = HTTPResponse_cookie(resp)) return set;
    HTTPCookie* set = HTTPCookie_new();
    if (!set) {
        CVLog_error(MOD, "process_cookie_from_server", "[%d:%s] new failed", thread_of(c), ip_of(c));
        *result = HTTPOUTCOME_NO_MEMORY;
        return nullptr;
    }
    // The set counts against this client's share of the cookie store.
    HTTPCookie_setOwner(set, ip_of(c));
    HTTPResponse_setCookie(resp, set);
    std::string line;
    try {
        line = HTTPClient_cookie_id_line(HTTPCookie_idName(), HTTPCookie_ID(set),
                                         HTTPCache_ssl(HTTPRequest_clientCache(c->request)) != nullptr);
    } catch (const std::bad_alloc&) {
        *result = HTTPOUTCOME_NO_MEMORY;
        return nullptr;
    }
    if (!HTTPClient_put_line(HTTPResponse_header(resp), line)) {
        CVLog_error(MOD, "process_cookie_from_server", "[%d:%s] put line failed", thread_of(c), ip_of(c));
        // A header already at its limits makes the answer malformed.
        *result = HTTPHeader_error(HTTPResponse_header(resp)) != 0 ? HTTPOUTCOME_READ_FAILED : HTTPOUTCOME_NO_MEMORY;
        return nullptr;
    }
    if (made) *made = true;
    else if ((*result = HTTPCookieTree_insert(set)) != 0) return nullptr;
    if (vl_log_at(1) && vl_log_at(HTTPClient_is_log_response_header(line.c_str()) ? 1 : 3))
        CVLog_msg(MOD, "process_cookie_from_server", "[%d:%s] %s", thread_of(c), ip_of(c), line.c_str());
    return set;
}

// Learns one cookie into the answer's set: a header line of the answer, or
// (pageSet) the text of a cookie that the page set.
static int learn_cookie(HTTPClient* c, const char* text, bool pageSet) {
    if (!vl_properties || !VLProperties_validateCookies(vl_properties)) return 0;
    int r = 0;
    bool made = false;
    HTTPCookie* set = answer_cookie_set(c, &r, &made);
    if (!set) return r;
    r = pageSet ? HTTPCookie_addCookieText(set, text, true) : HTTPCookie_add_set_cookie(set, text);
    if (made) {
        // A new set goes into the store once, with its first cookie.
        int stored = HTTPCookieTree_insert(set);
        return r != 0 ? r : stored;
    }
    if (r == 0) r = HTTPCookieTree_update(set);
    return r;
}

int HTTPClient_process_cookie_from_server(HTTPClient* c, const char* text) { return learn_cookie(c, text, false); }

std::string HTTPClient_cookie_id_line(const char* idName, const char* id, int secure) {
    std::string line = "Set-cookie: ";
    line += idName ? idName : "";
    line += id ? id : "";
    line += "; expires=Sun, 27-Sep-2037 00:00:00 GMT; path=/; HttpOnly";
    if (secure) line += "; Secure";
    return line;
}

// A streamed page sends its header before its end, where meta and script
// cookies are learned: the identifier cookie goes out with the header, so
// those cookies join a set the browser knows.
int HTTPClient_issue_cookie_id(HTTPClient* c) {
    int r = 0;
    answer_cookie_set(c, &r);
    return r;
}

// ---- Pages and style sheets ----

// Whether a content type names HTML itself: its media type (the text before
// any ";" parameters) is text/html, letter case ignored. Such a page is
// learned from its first byte; any other page type (plain text, other types
// holding "html") only from its first html, head or body tag.
static bool is_text_html(const char* type) { return HTTPHeader_isMediaType(type, "text/html"); }

// The page's script context, when scripts are processed: the page facts
// from the request and the answer. A context that cannot be made leaves the
// page to be learned without its scripts.
static void prep_scripts(HTTPClient* c, HTMLDoc* doc) {
    if (!VLProperties_processJavaScript(vl_properties)) return;
    HTTPResponse* resp = response_of(c);
    JVAScript* js = JVAScript_new();
    if (!js) {
        CVLog_error(MOD, "prep_HTML_document", "[%d:%s] script context failed; page scripts not run", thread_of(c),
                    ip_of(c));
        return;
    }
    resp->script = js;
    HTTPHeader* h = HTTPRequest_header(c->request);
    JVAScript_setClientInfo(js, HTTPRequest_clientInfo(c->request));
    JVAScript_setURL(js, HTTPRequest_getURL(c->request));
    const char* ua = HTTPHeader_getUserAgent(h);
    if (ua && *ua) JVAScript_setUserAgent(js, ua);
    if (const char* referer = HTTPHeader_getReferer(h)) JVAScript_setReferrer(js, referer);
    const char* cookies = HTTPResponse_cookieText(resp);
    if (cookies && *cookies) JVAScript_setCookieStr(js, cookies);
    JVAScript_setFetcher(js, HTTPClient_fetch_script, c);
    HTMLDoc_set_script(doc, js);
}

// Makes the page that learns from the answer's body and rewrites it, with
// its script context.
int HTTPClient_prep_HTML_document(HTTPClient* c) {
    HTTPResponse* resp = response_of(c);
    HTMLDoc* doc = HTMLDoc_new();
    if (!doc) {
        CVLog_error(MOD, "prep_HTML_document", "[%d:%s] new failed", thread_of(c), ip_of(c));
        return HTTPOUTCOME_NO_MEMORY;
    }
    HTMLDoc_set_active(doc, is_text_html(HTTPResponse_contentType(resp)) ? 1 : 0);
    HTMLDoc_set_charset(doc, HTTPHeader_charset(HTTPResponse_contentType(resp)).c_str());
    HTMLDoc_set_client(doc, HTTPRequest_clientInfo(c->request));
    // The page's own URL is the request's: its links resolve against it and
    // its resource is the request's key. The request record outlives the page.
    HTMLDoc_set_url(doc, HTTPRequest_getURL(c->request));
    // What the request carried: URLs the page offers only inside it are not learned.
    HTTPRequest* req = c->request;
    HTMLDoc_set_request(doc, HTTPRequest_queryString(req), HTTPRequest_body(req), (size_t)HTTPRequest_bodyLength(req),
                        HTTPRequest_boundary(req));
    HTTPResponse_setHTMLDoc(resp, doc);
    prep_scripts(c, doc);
    HTTPResponse_setFlags(resp, HTTPRESPONSE_PAGE);
    return 0;
}

// Makes the scanner that learns the sheet's url() and @import targets: every
// body reader feeds it what passes, whatever the framing, and the scan runs
// before the browser has the end of the sheet, so the images it names are
// open when the browser asks for them.
int HTTPClient_prep_stylesheet(HTTPClient* c) {
    HTTPResponse* resp = response_of(c);
    HTMLStyleSheet* sheet = HTMLStyleSheet_new();
    if (!sheet) {
        CVLog_error(MOD, "prep_stylesheet", "[%d:%s] new failed", thread_of(c), ip_of(c));
        return HTTPOUTCOME_NO_MEMORY;
    }
    // Targets resolve against the sheet's own address; the request record
    // outlives the scanner.
    HTMLStyleSheet_set_url(sheet, HTTPRequest_getURL(c->request));
    HTTPRequest* req = c->request;
    HTMLStyleSheet_set_request(sheet, HTTPRequest_queryString(req), HTTPRequest_body(req),
                               (size_t)HTTPRequest_bodyLength(req), HTTPRequest_boundary(req));
    HTTPResponse_setStyleSheet(resp, sheet);
    HTTPResponse_setFlags(resp, HTTPRESPONSE_STYLESHEET);
    return 0;
}

// Hands bytes of a style sheet's body to its scanner (none for other
// answers). The scanner keeps what fits its cap; a sheet it cannot take is
// still relayed whole.
static void feed_stylesheet(HTTPClient* c, const char* data, size_t n) {
    HTMLStyleSheet* sheet = HTTPResponse_styleSheet(response_of(c));
    if (!sheet || HTMLStyleSheet_append_bytes(sheet, data, n)) return;
    CVLog_error(MOD, "get_stylesheet", "[%d:%s] append failed", thread_of(c), ip_of(c));
    HTTPResponse_setStyleSheet(response_of(c), nullptr);
}

static_assert(HTTPCLIENT_BODY_MAX <= UINT32_MAX, "a held page or chunk is parsed in one piece");

// Parses a piece of the page; the page's block list then holds the piece as
// it goes to the browser (the server's text and what the engine inserted).
int HTTPClient_parse_HTML_document(HTTPClient* c, const char* data, size_t length) {
    HTMLDoc* doc = HTTPResponse_getHTMLDoc(response_of(c));
    if (!doc) return 0;
    int r = HTMLDoc_parse_chunk(doc, data, (uint32_t)length);
    if (r != 0) CVLog_error(MOD, "parse_HTML_document", "[%d:%s] parse failed w/retcode %d", thread_of(c), ip_of(c), r);
    return r;
}

// Each cookie that the page's meta elements set is learned like a
// Set-Cookie line of the answer's header, as set by the page.
static int process_meta_cookies(HTTPClient* c, HTMLDoc* doc) {
    for (const char* text = HTMLDoc_first_cookie(doc); text; text = HTMLDoc_next_cookie(doc)) {
        int r = learn_cookie(c, text, true);
        if (r != 0) return r;
    }
    return 0;
}

// Ends the page: closes what it left open (what that inserts joins the
// page's blocks) and learns its meta cookies and the cookies its scripts
// set. The page's document-identifier record is stored here once forms are
// part of the engine.
int HTTPClient_insert_doc_id(HTTPClient* c) {
    HTTPResponse* resp = response_of(c);
    HTMLDoc* doc = HTTPResponse_getHTMLDoc(resp);
    if (!doc) return 0;
    if (HTMLDoc_finish(doc) != 0) return HTTPOUTCOME_NO_MEMORY;
    int r = process_meta_cookies(c, doc);
    // Cookies the page's scripts set, learned like the page's meta cookies;
    // the context goes now, on the thread that made it.
    for (const char* text = JVAScript_first_cookie(resp->script); r == 0 && text;
         text = JVAScript_next_cookie(resp->script))
        r = learn_cookie(c, text, true);
    if (resp->script) {
        HTMLDoc_set_script(doc, nullptr);
        JVAScript_delete(resp->script);
        resp->script = nullptr;
    }
    return r;
}

int HTTPClient_is_unknown_length(HTTPClient* c) { return HTTPResponse_length(response_of(c)) < 0 ? 1 : 0; }

int HTTPClient_get_server_body(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    uint32_t kind = HTTPResponse_flags(response_of(c));
    if (kind & HTTPRESPONSE_PAGE) return HTTPClient_get_HTML_document(c);
    if (kind & HTTPRESPONSE_STYLESHEET) return HTTPClient_get_stylesheet(c);
    if (HTTPClient_is_unknown_length(c)) return HTTPClient_get_unknown_length_document(c);
    return HTTPClient_pass_raw_to_client(c);
}

// Reads a body of known length into the response record. 0, NO_MEMORY or BODY_CUT.
static int read_held_body(HTTPClient* c, long long length) {
    HTTPResponse* resp = response_of(c);
    try {
        resp->body.emplace(std::move(resp->spare));
        resp->spare = std::string();
        resp->body->resize((size_t)length);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "get_HTML_document", "allocation error");
        return HTTPOUTCOME_NO_MEMORY;
    }
    long long got = HTTPIO_readBuffer(server_side(c), resp->body->data(), length);
    if (got != length) {
        CVLog_error(MOD, "get_HTML_document", "[%d:%s] bytes read (%lld) != length (%lld)", thread_of(c), ip_of(c),
                    got, length);
        return HTTPOUTCOME_BODY_CUT;
    }
    return 0;
}

// A page or sheet too large to hold goes out as it comes, unlearned.
static bool too_large_to_hold(HTTPClient* c, long long length) {
    if (length <= HTTPCLIENT_BODY_MAX) return false;
    if (vl_log_at(1))
        CVLog_msg(MOD, "get_server_body", "[%d:%s] body of %lld bytes relayed without learning", thread_of(c),
                  ip_of(c), length);
    response_of(c)->flags &= ~(HTTPRESPONSE_PAGE | HTTPRESPONSE_STYLESHEET);
    return true;
}

int HTTPClient_get_HTML_document(HTTPClient* c) {
    long long length = HTTPResponse_length(response_of(c));
    if (length < 0) return HTTPClient_get_unknown_length_document(c);
    if (length == 0) return 0;
    if (too_large_to_hold(c, length)) return HTTPClient_pass_raw_to_client(c);
    int r = read_held_body(c, length);
    if (r != 0) return r;
    HTTPResponse* resp = response_of(c);
    // The page is parsed whole: a version of it learned before is replayed.
    HTMLDoc_set_whole(HTTPResponse_getHTMLDoc(resp), 1);
    r = HTTPClient_parse_HTML_document(c, resp->body->data(), resp->body->size());
    if (r != 0) return r;
    return HTTPClient_insert_doc_id(c);
}

// A sheet of known length is held, scanned and then sent; an empty one has
// nothing to read.
int HTTPClient_get_stylesheet(HTTPClient* c) {
    long long length = HTTPResponse_length(response_of(c));
    if (length < 0) return HTTPClient_get_unknown_length_document(c);
    if (length == 0) return 0;
    if (too_large_to_hold(c, length)) return HTTPClient_pass_raw_to_client(c);
    int r = read_held_body(c, length);
    if (r != 0) return r;
    HTTPResponse* resp = response_of(c);
    feed_stylesheet(c, resp->body->data(), resp->body->size());
    HTTPClient_scan_stylesheet(c);
    return 0;
}

// Learns the url() and @import targets of the style text fed so far.
void HTTPClient_scan_stylesheet(HTTPClient* c) {
    HTMLStyleSheet* sheet = HTTPResponse_styleSheet(response_of(c));
    if (sheet && HTMLStyleSheet_end(sheet) != 0)
        CVLog_error(MOD, "get_stylesheet", "[%d:%s] style sheet scan failed", thread_of(c), ip_of(c));
}

// Relays the rest of the stream after what was already sent; a style
// sheet's scanner sees it pass.
static int relay_to_end(HTTPClient* c) {
    char buf[kRelayPiece];
    for (;;) {
        long long n = HTTPCache_readBuffer(server_side(c), buf, sizeof buf);
        if (n < 1) return 0;
        feed_stylesheet(c, buf, (size_t)n);
        if (relay_to_client(c, buf, n, "get_unknown_length_document", "length") != 0) return HTTPOUTCOME_WRITE_FAILED;
    }
}

int HTTPClient_get_unknown_length_document(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPResponse* resp = response_of(c);
    // The server ends this body by closing, so the browser's connection ends
    // after it too.
    HTTPResponse_setKeepAlive(resp, 0);
    // Only a page is held: it is rewritten. A style sheet streams past its
    // scanner and is learned before the close tells the browser it ended.
    bool held = HTTPResponse_flags(resp) & HTTPRESPONSE_PAGE;
    if (!held) {
        int r = HTTPClient_send_response_header(c, 0);
        if (r == 0) r = relay_to_end(c);
        if (r == 0) HTTPClient_scan_stylesheet(c);
        if (r == 0) r = flush_client(c, "get_unknown_length_document");
        resp->flags |= HTTPRESPONSE_COMPLETE;
        return r;
    }
    std::string body;
    char piece[kUnknownPiece];
    for (;;) {
        long long n = HTTPIO_readBuffer(server_side(c), piece, sizeof piece);
        if (n < 1) break;
        try {
            body.append(piece, (size_t)n);
        } catch (const std::bad_alloc&) {
            CVLog_error(MOD, "get_unknown_length_document", "[%d:%s] append bytes failed", thread_of(c), ip_of(c));
            return HTTPOUTCOME_NO_MEMORY;
        }
        if ((long long)body.size() > HTTPCLIENT_BODY_MAX) {
            too_large_to_hold(c, (long long)body.size());
            int r = HTTPClient_send_response_header(c, 0);
            if (r != 0) return r;
            if (HTTPCache_writeBuffer(client_side(c), body.data(), (long long)body.size()) != (long long)body.size())
                return HTTPOUTCOME_WRITE_FAILED;
            r = relay_to_end(c);
            if (r == 0) r = flush_client(c, "get_unknown_length_document");
            resp->flags |= HTTPRESPONSE_COMPLETE;
            return r;
        }
        if (n < (long long)sizeof piece) break;
    }
    if (body.empty()) return 0;
    try {
        resp->body = std::move(body);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "get_unknown_length_document", "allocation error");
        return HTTPOUTCOME_NO_MEMORY;
    }
    HTMLDoc_set_whole(HTTPResponse_getHTMLDoc(resp), 1);
    int r = HTTPClient_parse_HTML_document(c, resp->body->data(), resp->body->size());
    if (r != 0) return r;
    return HTTPClient_insert_doc_id(c);
}

int HTTPClient_pass_raw_to_client(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    int r = HTTPClient_send_response_header(c, 0);
    if (r != 0) return r;
    // The header leaves with the first body bytes; the body moves in large
    // blocks without passing through the engine.
    long long length = HTTPResponse_length(response_of(c));
    long long moved = length > 0 ? HTTPCache_relay(server_side(c), client_side(c), length) : 0;
    if (moved == HTTPCACHE_SHORT_WRITE) {
        int e = HTTPCache_lastErrno(client_side(c));
        CVLog_error(MOD, "pass_raw_to_client", "[%d:%s] write buffer failed, bytes_read = %lld, %d %s", thread_of(c),
                    ip_of(c), length, e, strerror(e));
        return HTTPOUTCOME_WRITE_FAILED;
    }
    if (moved < length) {
        CVLog_error(MOD, "pass_raw_to_client", "[%d:%s] read buffer failed", thread_of(c), ip_of(c));
        return HTTPOUTCOME_BODY_CUT;
    }
    response_of(c)->flags |= HTTPRESPONSE_COMPLETE;
    return flush_client(c, "pass_raw_to_client");
}

// ---- Chunked answers ----

int HTTPClient_get_chunk_size(HTTPClient* c, long long* size) {
    char line[HTTPCLIENT_CHUNK_LINE_MAX + 1];
    int n = HTTPIO_readLine(server_side(c), line, HTTPCLIENT_CHUNK_LINE_MAX);
    if (n < 0 || n >= HTTPCLIENT_CHUNK_LINE_MAX) {
        CVLog_error(MOD, "get_chunk_size", "[%d:%s] read line failed", thread_of(c), ip_of(c));
        return HTTPOUTCOME_READ_FAILED;
    }
    long long value = 0;
    int digits = 0;
    const char* p = line;
    for (; isxdigit((unsigned char)*p); ++p, ++digits) {
        if (value > (HTTPCLIENT_BODY_MAX << 4)) break;  // far past anything accepted
        int d = isdigit((unsigned char)*p) ? *p - '0' : (tolower((unsigned char)*p) - 'a' + 10);
        value = value * 16 + d;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (digits == 0 || (*p && *p != ';') || isxdigit((unsigned char)*p)) {
        CVLog_error(MOD, "get_chunk_size", "[%d:%s] invalid chunk size '%s'", thread_of(c), ip_of(c),
                    CVLog_escape(line).c_str());
        return HTTPOUTCOME_READ_FAILED;
    }
    *size = value;
    return 0;
}

int HTTPClient_put_chunk_size(HTTPClient* c, long long size) {
    char line[32];
    int len = snprintf(line, sizeof line, "%llx%c%c", (unsigned long long)size, '\r', '\n');
    return write_to_client(c, line, len, "put_chunk_size", "chunk size", -4);
}

// Reads the empty line that ends a chunk's data.
static int read_chunk_end(HTTPClient* c) {
    char line[HTTPCLIENT_CHUNK_LINE_MAX + 1];
    int n = HTTPIO_readLine(server_side(c), line, HTTPCLIENT_CHUNK_LINE_MAX);
    if (n != 0) {
        CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] read line(2) failed", thread_of(c), ip_of(c));
        return HTTPOUTCOME_READ_FAILED;
    }
    return 0;
}

static int write_client(HTTPClient* c, const char* data, long long n) {
    if (HTTPCache_writeBuffer(client_side(c), data, n) == n) return 0;
    CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] bytes written != chunk size (%lld)", thread_of(c), ip_of(c), n);
    return HTTPOUTCOME_WRITE_FAILED;
}

// Writes a page's blocks in order, and for a chunk the line end after them.
static int put_blocked_document(HTTPClient* c, const HTMLBlockList* blocks, bool chunk) {
    for (size_t i = 0; i < HTMLBlockList_count(blocks); ++i) {
        const HTMLBlock* b = HTMLBlockList_at(blocks, i);
        long long len = HTMLBlock_length(b);
        if (len == 0) continue;
        int r = write_to_client(c, HTMLBlock_data(b), len, "put_blocked_document", "block", -5);
        if (r != 0) return r;
    }
    if (!chunk) return 0;
    return write_to_client(c, "\r\n", 2, "put_blocked_document", "CRLF", -5);
}

// Sends what the page's blocks hold as one chunk and empties the list. A
// piece that rewrote to nothing (an unfinished tag is held back for the next
// piece) sends nothing: a chunk of size 0 would end the body.
static int put_page_chunk(HTTPClient* c, HTMLDoc* doc) {
    HTMLBlockList* blocks = HTMLDoc_get_blocks(doc);
    long long total = (long long)HTMLBlockList_total_length(blocks);
    int r = 0;
    if (total > 0) {
        r = HTTPClient_put_chunk_size(c, total);
        if (r == 0) r = put_blocked_document(c, blocks, true);
    }
    // The blocks point into the chunk just written, which goes now.
    HTMLBlockList_clear(blocks);
    return r;
}

// One chunk of a page: held whole, handed to the page parser, written with
// the size of what the parser made of it.
static int relay_page_chunk(HTTPClient* c, long long size) {
    if (size > HTTPCLIENT_BODY_MAX) {
        CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] chunk of %lld bytes too large", thread_of(c), ip_of(c),
                    size);
        return HTTPOUTCOME_NO_MEMORY;
    }
    std::string chunk;
    try {
        chunk.resize((size_t)size);
    } catch (const std::bad_alloc&) {
        CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] realloc failed", thread_of(c), ip_of(c));
        return HTTPOUTCOME_NO_MEMORY;
    }
    long long got = HTTPIO_readBuffer(server_side(c), chunk.data(), size);
    if (got != size) {
        CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] bytes read (%lld) != chunk size (%lld)", thread_of(c),
                    ip_of(c), got, size);
        return HTTPOUTCOME_BODY_CUT;
    }
    int r = read_chunk_end(c);
    if (r == 0) r = HTTPClient_parse_HTML_document(c, chunk.data(), chunk.size());
    if (r != 0) return r;
    if (HTMLDoc* doc = HTTPResponse_getHTMLDoc(response_of(c))) return put_page_chunk(c, doc);
    // Without a page the chunk goes out as it came.
    r = HTTPClient_put_chunk_size(c, size);
    if (r == 0) r = write_client(c, chunk.data(), size);
    if (r == 0) r = write_client(c, "\r\n", 2);
    return r;
}

// One chunk of anything else: streamed in pieces (a style sheet's pieces
// pass its scanner).
static int relay_raw_chunk(HTTPClient* c, long long size) {
    int r = HTTPClient_put_chunk_size(c, size);
    char buf[kRelayPiece];
    for (long long left = size; r == 0 && left > 0;) {
        long long want = std::min<long long>(left, (long long)sizeof buf);
        long long got = HTTPIO_readBuffer(server_side(c), buf, want);
        if (got != want) {
            CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] bytes read (%lld) != chunk size (%lld)",
                        thread_of(c), ip_of(c), size - left + got, size);
            return HTTPOUTCOME_BODY_CUT;
        }
        feed_stylesheet(c, buf, (size_t)got);
        r = write_client(c, buf, got);
        left -= got;
    }
    if (r == 0) r = read_chunk_end(c);
    if (r == 0) r = write_client(c, "\r\n", 2);
    return r;
}

int HTTPClient_get_server_chunked_body(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPResponse* resp = response_of(c);
    bool page = HTTPResponse_flags(resp) & HTTPRESPONSE_PAGE;
    if (page && vl_properties && VLProperties_validateCookies(vl_properties)) {
        int r = HTTPClient_issue_cookie_id(c);
        if (r != 0) return r;
    }
    int r = HTTPClient_send_response_header(c, 0);
    if (r != 0) return r;
    long long size = 0;
    r = HTTPClient_get_chunk_size(c, &size);
    if (r != 0) {
        CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] get chunk size(1) failed", thread_of(c), ip_of(c));
        return r;
    }
    while (size != 0) {
        r = page ? relay_page_chunk(c, size) : relay_raw_chunk(c, size);
        if (r != 0) return r;
        r = HTTPClient_get_chunk_size(c, &size);
        if (r != 0) {
            CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] get chunk size(2) failed", thread_of(c), ip_of(c));
            return r;
        }
    }
    // Trailer lines, up to the empty line that ends the body, are read and
    // dropped, so the next answer on the connection starts where it should.
    std::string line;
    for (int count = 0;; ++count) {
        int n = read_server_line(c, line);
        if (n < 0) {
            CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] read line(2) failed", thread_of(c), ip_of(c));
            return n;
        }
        if (n == 0) break;
        if (count >= HTTPCLIENT_HEADER_LINES_MAX) {
            CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] too many trailer lines", thread_of(c), ip_of(c));
            return HTTPOUTCOME_READ_FAILED;
        }
    }
    if (page) {
        r = HTTPClient_insert_doc_id(c);
        if (r != 0) {
            CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] insert failed", thread_of(c), ip_of(c));
            return r;
        }
        // What the end of the page released or inserted goes as one more chunk.
        if (HTMLDoc* doc = HTTPResponse_getHTMLDoc(resp)) {
            r = put_page_chunk(c, doc);
            if (r != 0) return r;
        }
    }
    // A style sheet is learned before its last chunk tells the browser it ended.
    HTTPClient_scan_stylesheet(c);
    r = HTTPClient_put_chunk_size(c, 0);
    if (r == 0) r = write_client(c, "\r\n", 2);
    if (r != 0) return r;
    resp->flags |= HTTPRESPONSE_COMPLETE;
    return flush_client(c, "get_server_chunked_body");
}

// ---- Sending the answer ----

int HTTPClient_send_response_header(HTTPClient* c, int flush) {
    HTTPResponse* resp = response_of(c);
    const char* text = HTTPHeader_headerStr(HTTPResponse_header(resp));
    if (!text) {
        CVLog_error(MOD, "send_response_header", "[%d:%s] header str failed", thread_of(c), ip_of(c));
        return HTTPOUTCOME_NO_MEMORY;
    }
    int r = write_to_client(c, text, (long long)strlen(text), "send_response_header", "header", -4);
    if (r != 0) return r;
    resp->flags |= HTTPRESPONSE_HEADER_SENT;
    return flush ? flush_client(c, "send_response_header") : 0;
}

int HTTPClient_put_normal_document(HTTPClient* c) {
    HTTPResponse* resp = response_of(c);
    long long len = HTTPResponse_bodyLength(resp);
    if (len > 0) {
        int r = write_to_client(c, HTTPResponse_body(resp), len, "put_normal_document", "buffer", -5);
        if (r != 0) return r;
    }
    return flush_client(c, "put_normal_document");
}

int HTTPClient_put_HTML_document(HTTPClient* c) {
    HTTPResponse* resp = response_of(c);
    HTMLBlockList* blocks = HTMLDoc_get_blocks(HTTPResponse_getHTMLDoc(resp));
    const bool rewritten = HTMLBlockList_count(blocks) > 0;
    // The browser is told the length of what it receives: the rewritten page,
    // or a held page read to the end of the stream, so that it need not rely
    // on the close alone.
    long long length = -1;
    if (rewritten)
        length = (long long)HTMLBlockList_total_length(blocks);
    else if (HTTPResponse_body(resp) && HTTPResponse_length(resp) < 0)
        length = HTTPResponse_bodyLength(resp);
    if (length >= 0 && !HTTPResponse_setLength(resp, length)) {
        CVLog_error(MOD, "put_HTML_document", "[%d:%s] set length failed.", thread_of(c), ip_of(c));
        return HTTPOUTCOME_NO_MEMORY;
    }
    int r = HTTPClient_send_response_header(c, 0);
    if (r != 0) return r;
    // Without page blocks the body goes out as it came.
    if (!rewritten) return HTTPClient_put_normal_document(c);
    r = put_blocked_document(c, blocks, false);
    if (r != 0) return r;
    return flush_client(c, "put_HTML_document");
}

int HTTPClient_put_to_client(HTTPClient* c) {
    if (!c || !c->request) return HTTPOUTCOME_NO_MEMORY;
    HTTPResponse* resp = response_of(c);
    uint32_t flags = HTTPResponse_flags(resp);
    if (flags & HTTPRESPONSE_COMPLETE) return 0;
    int r;
    if (!has_no_body(c) && (flags & HTTPRESPONSE_PAGE)) {
        r = HTTPClient_put_HTML_document(c);
    } else {
        r = HTTPClient_send_response_header(c, 0);
        if (r == 0) r = HTTPClient_put_normal_document(c);
    }
    if (r == 0) resp->flags |= HTTPRESPONSE_COMPLETE;
    return r;
}
