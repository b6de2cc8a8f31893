// The answers the engine gives itself: the 400, 403, 405, 409, 413 and 505 pages of a
// refused request, the 502 and 504 pages of a web server that failed, and the
// answer to OPTIONS. Each asks the browser to close.
#include <cstdio>
#include <cstring>

#include "CVBuffer.h"
#include "CVLog.h"
#include "HTTPCache.h"
#include "HTTPClient.h"
#include "HTTPClientPrivate.h"
#include "HTTPHeader.h"
#include "HTTPMethodList.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "VLProcess.h"
#include "VLProperties.h"

static const char* const MOD = "HTTPClient";

int HTTPClient_methods_allowed_header(HTTPClient* c, CVBuffer* buffer, const char* name) {
    if (!c || !c->request || !buffer || !name) return 0;
    HTTPMethodList* copy = HTTPMethodList_dup(vl_properties ? VLProperties_methodList(vl_properties) : nullptr);
    if (!copy) {
        CVLog_error(MOD, "methods_allowed_header", "[%d:%s] method list failed", thread_of(c), ip_of(c));
        return 0;
    }
    int ok = CVBuffer_append(buffer, name) && CVBuffer_appendChar(buffer, ' ');
    if (!ok) CVLog_error(MOD, "methods_allowed_header", "[%d:%s] append failed", thread_of(c), ip_of(c));
    bool first = true;
    for (HTTPMethod* m = HTTPMethodList_first(copy); ok && m; m = HTTPMethodList_next(copy)) {
        ok = (first || CVBuffer_append(buffer, ", ")) && CVBuffer_append(buffer, HTTPMethod_getName(m));
        if (!ok) CVLog_error(MOD, "methods_allowed_header", "[%d:%s] append(2) failed", thread_of(c), ip_of(c));
        first = false;
    }
    HTTPMethodList_delete(copy);
    return ok ? 1 : 0;
}

// Appends a line to an answer of the engine's own, logging it at level
// (0: not logged).
static bool put(HTTPClient* c, HTTPHeader* h, const char* line, unsigned level, const char* function) {
    if (!HTTPClient_put_line(h, line)) return false;
    if (level && vl_log_at(level)) CVLog_msg(MOD, function, "[%d:%s] %s", thread_of(c), ip_of(c), line);
    return true;
}

// Builds and sends one answer: the status line, the method line when asked
// for, the fixed lines, and the page (with its length) when there is one.
static void send_answer(HTTPClient* c, const char* function, const char* statusLine, const char* methodName,
                        bool htmlPage, const char* page) {
    HTTPHeader* h = HTTPHeader_new();
    if (!h) return;
    // 400 logs only its status line; the others log every line they add.
    unsigned further = strcmp(function, "do_error_400") == 0 ? 0 : 3;
    bool ok = put(c, h, statusLine, 1, function);
    if (ok && methodName) {
        CVBuffer* methods = CVBuffer_new();
        ok = methods && HTTPClient_methods_allowed_header(c, methods, methodName) &&
             put(c, h, CVBuffer_text(methods), further, function);
        CVBuffer_delete(methods);
    }
    if (ok && htmlPage) ok = put(c, h, "Content-type: text/html", further, function);
    if (ok) ok = put(c, h, "Connection: close", further, function);
    if (ok && page) ok = HTTPHeader_setLength(h, (long long)strlen(page));
    const char* text = ok ? HTTPHeader_headerStr(h) : nullptr;
    if (text) {
        HTTPCache* cc = HTTPRequest_clientCache(c->request);
        HTTPCache_writeBuffer(cc, text, (long long)strlen(text));
        if (page) HTTPCache_writeBuffer(cc, page, (long long)strlen(page));
        HTTPCache_flush(cc);
    }
    HTTPHeader_delete(h);
}

// Sends one of the engine's error pages: status line "HTTP/1.1 <status>
// <reason>" and, unless another is given, a page that names the reason.
static void send_error(HTTPClient* c, const char* function, int status, const char* reason,
                       const char* methodName = nullptr, const char* page = nullptr) {
    if (!c || !c->request) return;
    HTTPResponse_setStatus(HTTPRequest_response(c->request), status);
    char statusLine[64];
    snprintf(statusLine, sizeof statusLine, "HTTP/1.1 %d %s", status, reason);
    char plain[160];
    if (!page) {
        snprintf(plain, sizeof plain, "<html><head></head><body><p><b>%s</b></p></body></html>", reason);
        page = plain;
    }
    send_answer(c, function, statusLine, methodName, true, page);
}

void HTTPClient_do_error_400(HTTPClient* c) { send_error(c, "do_error_400", 400, "Bad Request"); }

void HTTPClient_do_error_403(HTTPClient* c) { send_error(c, "do_error_403", 403, "Forbidden"); }

void HTTPClient_do_error_405(HTTPClient* c) { send_error(c, "do_error_405", 405, "Method Not Allowed", "Allow:"); }

void HTTPClient_do_error_409(HTTPClient* c) {
    send_error(c, "do_error_409", 409, "Conflict", nullptr,
               "<html><head><title>Form already sent</title></head><body><p><b>This form was already sent.</b></p>"
               "<p>Reload the page to send it again.</p></body></html>");
}

void HTTPClient_do_error_413(HTTPClient* c) { send_error(c, "do_error_413", 413, "Content Too Large"); }

void HTTPClient_do_error_505(HTTPClient* c) { send_error(c, "do_error_505", 505, "HTTP Version Not Supported"); }

void HTTPClient_do_error_502(HTTPClient* c) { send_error(c, "do_error_502", 502, "Bad Gateway"); }

void HTTPClient_do_error_504(HTTPClient* c) { send_error(c, "do_error_504", 504, "Gateway Timeout"); }

void HTTPClient_do_options(HTTPClient* c) {
    if (!c || !c->request) return;
    HTTPRequest* req = c->request;
    HTTPResponse_setStatus(HTTPRequest_response(req), 200);
    const char* name = (c->flags & HTTPCLIENT_ASTERISK) ? "Public:" : "Allow:";
    send_answer(c, "do_options", "HTTP/1.1 200 OK", name, false, nullptr);
    HTTPRequest_setKeepAlive(req, 0);
}
