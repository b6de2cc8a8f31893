/*
 * Builds, resets and frees the record of the web server's answer, and reads or changes most of its
 * state through the header block made in HTTPResponse_new and marked there as a response. Reset
 * and delete free the page, script context, style-sheet scanner and cookie set, which the setters
 * take over from their callers. Reset keeps a small held body's storage in spare for the next
 * answer. The content-type tests tell pages and style sheets apart by media type.
 */
#include "HTTPResponse.h"

#include "HTTPBody.h"
#include "JVAScript.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "CVLog.h"
#include "HTMLDoc.h"
#include "HTMLStyleSheet.h"
#include "HTTPCookie.h"
#include "HTTPHeader.h"

static const char* const MOD = "HTTPResponse";

HTTPResponse* HTTPResponse_new() {
    HTTPResponse* r = new (std::nothrow) HTTPResponse();
    if (!r) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "new", "allocation error");
        return nullptr;
    }
    r->header = HTTPHeader_new();
    if (!r->header) {
        CVLog_error(MOD, "new", "new failed");
        // The record is freed before returning so a failed header block leaves nothing behind.
        delete r;
        return nullptr;
    }
    HTTPHeader_setResponseType(r->header);
    return r;
}

void HTTPResponse_delete(HTTPResponse* r) {
    if (!r) return;
    HTTPHeader_delete(r->header);
    HTMLDoc_delete(r->doc);
    JVAScript_delete(r->script);
    HTMLStyleSheet_delete(r->styleSheet);
    HTTPCookie_delete(r->cookie);
    delete r;
}

void HTTPResponse_reset(HTTPResponse* r) {
    if (!r) return;
    HTTPHeader_reset(r->header);
    // Pages of usual size are held on every view: their storage is kept.
    if (r->body && r->body->capacity() <= HTTPRESPONSE_SPARE_MAX && r->body->capacity() > r->spare.capacity()) {
        r->spare = std::move(*r->body);
        r->spare.clear();
    }
    // Leaves the body as none, so HTTPResponse_body gives null and the length 0 until a new body
    // is set.
    r->body.reset();
    HTMLDoc_delete(r->doc);
    r->doc = nullptr;
    JVAScript_delete(r->script);
    r->script = nullptr;
    HTMLStyleSheet_delete(r->styleSheet);
    r->styleSheet = nullptr;
    HTTPCookie_delete(r->cookie);
    r->cookie = nullptr;
    r->statusLine[0] = '\0';
    r->status = 0;
    r->flags = 0;
}

void HTTPResponse_setStatusLine(HTTPResponse* r, const char* line) {
    // At most 80 characters are stored, always terminated; a null line stores an empty one.
    if (r) snprintf(r->statusLine, sizeof r->statusLine, "%s", line ? line : "");
}
const char* HTTPResponse_statusLine(const HTTPResponse* r) { return r ? r->statusLine : ""; }
int HTTPResponse_status(const HTTPResponse* r) { return r ? r->status : 0; }
void HTTPResponse_setStatus(HTTPResponse* r, int status) {
    if (r) r->status = status;
}

int HTTPResponse_setBody(HTTPResponse* r, const char* data, size_t n) { return r ? HTTPBody_set(r->body, data, n, MOD) : 0; }
const char* HTTPResponse_body(const HTTPResponse* r) { return r && r->body ? r->body->data() : nullptr; }
long long HTTPResponse_bodyLength(const HTTPResponse* r) { return r && r->body ? (long long)r->body->size() : 0; }
HTTPHeader* HTTPResponse_header(const HTTPResponse* r) { return r ? r->header : nullptr; }
HTMLDoc* HTTPResponse_getHTMLDoc(const HTTPResponse* r) { return r ? r->doc : nullptr; }
void HTTPResponse_setHTMLDoc(HTTPResponse* r, HTMLDoc* doc) {
    if (!r) return;
    // The old page is freed only when it differs, so giving the same page again does not free the
    // one now held.
    if (r->doc != doc) HTMLDoc_delete(r->doc);
    r->doc = doc;
}
HTMLStyleSheet* HTTPResponse_styleSheet(const HTTPResponse* r) { return r ? r->styleSheet : nullptr; }
void HTTPResponse_setStyleSheet(HTTPResponse* r, HTMLStyleSheet* sheet) {
    if (!r) return;
    if (r->styleSheet != sheet) HTMLStyleSheet_delete(r->styleSheet);
    r->styleSheet = sheet;
}
HTTPCookie* HTTPResponse_cookie(const HTTPResponse* r) { return r ? r->cookie : nullptr; }
void HTTPResponse_setCookie(HTTPResponse* r, HTTPCookie* set) {
    if (!r) return;
    if (r->cookie != set) HTTPCookie_delete(r->cookie);
    r->cookie = set;
}
uint32_t HTTPResponse_flags(const HTTPResponse* r) { return r ? r->flags : 0; }
void HTTPResponse_setFlags(HTTPResponse* r, uint32_t bits) {
    // Bits are only added; the only way to clear them here is HTTPResponse_reset.
    if (r) r->flags |= bits;
}

long long HTTPResponse_length(const HTTPResponse* r) { return r ? HTTPHeader_length(r->header) : -1; }
int HTTPResponse_setLength(HTTPResponse* r, long long n) { return r ? HTTPHeader_setLength(r->header, n) : 0; }
const char* HTTPResponse_contentType(const HTTPResponse* r) {
    const char* t = r ? HTTPHeader_contentType(r->header) : nullptr;
    return t ? t : "";
}
// Only a header result of exactly 1 counts as chunked.
int HTTPResponse_isChunked(const HTTPResponse* r) { return r && HTTPHeader_getChunked(r->header) == 1 ? 1 : 0; }
int HTTPResponse_keepAlive(const HTTPResponse* r) { return r ? HTTPHeader_keepAlive(r->header) : 0; }
void HTTPResponse_setKeepAlive(HTTPResponse* r, int on) {
    if (r) HTTPHeader_setKeepAlive(r->header, on);
}
void HTTPResponse_setHeaderFlag(HTTPResponse* r, int on) {
    // Any nonzero value is passed on as 1.
    if (r) HTTPHeader_setFlag(r->header, on ? 1 : 0);
}
VLURL* HTTPResponse_getURL(const HTTPResponse* r) { return r ? HTTPHeader_getURL(r->header) : nullptr; }
const char* HTTPResponse_cookieText(const HTTPResponse* r) {
    const char* t = r ? HTTPHeader_cookie(r->header) : nullptr;
    return t ? t : "";
}

int HTTPResponse_isHTML(const HTTPResponse* r) {
    const char* t = HTTPResponse_contentType(r);
    std::string media(HTTPHeader_mediaType(t));
    // The match is anywhere in the media type, ignoring case, so "application/xhtml+xml" counts as
    // a page, as does "text/plain".
    return strcasestr(media.c_str(), "html") || HTTPHeader_isMediaType(t, "text/plain") ? 1 : 0;
}

int HTTPResponse_isCSS(const HTTPResponse* r) {
    const char* t = HTTPResponse_contentType(r);
    return HTTPHeader_isMediaType(t, "text/css") || HTTPHeader_isMediaType(t, "application/css") ? 1 : 0;
}
