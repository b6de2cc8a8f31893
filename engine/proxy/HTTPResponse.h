// The state of the web server's answer to one request: its header block,
// status line and code, and, for pages and style sheets held in memory, the
// body and the learning records made from it. Owned by the request record.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct HTTPHeader;
struct HTMLDoc;
struct HTTPCookie;
struct JVAScript;
struct HTMLStyleSheet;
struct VLURL;

enum { HTTPRESPONSE_STATUS_LINE_MAX = 80 };
// Largest held body whose storage an answer keeps for the next one.
enum { HTTPRESPONSE_SPARE_MAX = 64 * 1024 };

// Bits of HTTPResponse::flags.
enum : uint32_t {
    HTTPRESPONSE_HEADER_SENT = 1u << 0,  // the header went to the browser
    HTTPRESPONSE_COMPLETE = 1u << 1,     // the whole answer went to the browser
    HTTPRESPONSE_PAGE = 1u << 2,         // a page: held, learned and rewritten
    HTTPRESPONSE_STYLESHEET = 1u << 3,   // a style sheet with status 200: held and scanned
};

struct HTTPResponse {
    HTTPHeader* header = nullptr;  // kind response; owned
    char statusLine[HTTPRESPONSE_STATUS_LINE_MAX + 1] = {};
    int status = 0;
    std::optional<std::string> body;  // the body when held in memory
    std::string spare;  // a held body's storage kept for the next answer (small bodies only)
    HTMLDoc* doc = nullptr;  // the page being learned and rewritten; owned
    HTTPCookie* cookie = nullptr;  // the cookie set this answer's cookies join; owned
    JVAScript* script = nullptr;   // the page's script context; owned
    HTMLStyleSheet* styleSheet = nullptr;  // a style sheet's scanner, fed as its body passes; owned
    uint32_t flags = 0;
};

// None (after logging "new failed") when the header block cannot be made.
HTTPResponse* HTTPResponse_new();
void HTTPResponse_delete(HTTPResponse* r);
// Resets the header block, frees the body, the page, the script context, the
// style-sheet scanner and the cookie set, empties the status line and clears
// the flags. The status code stays until the next answer sets it.
void HTTPResponse_reset(HTTPResponse* r);

// Stores the first 80 characters.
void HTTPResponse_setStatusLine(HTTPResponse* r, const char* line);
const char* HTTPResponse_statusLine(const HTTPResponse* r);
int HTTPResponse_status(const HTTPResponse* r);
void HTTPResponse_setStatus(HTTPResponse* r, int status);
// Copies n bytes as the body; 1, or 0 without memory.
int HTTPResponse_setBody(HTTPResponse* r, const char* data, size_t n);
const char* HTTPResponse_body(const HTTPResponse* r);  // none when not held
long long HTTPResponse_bodyLength(const HTTPResponse* r);
HTTPHeader* HTTPResponse_header(const HTTPResponse* r);
HTMLDoc* HTTPResponse_getHTMLDoc(const HTTPResponse* r);
// Gives the page to the record, which frees it (and any page it held before);
// without a record the caller keeps it.
void HTTPResponse_setHTMLDoc(HTTPResponse* r, HTMLDoc* doc);
HTMLStyleSheet* HTTPResponse_styleSheet(const HTTPResponse* r);
// Gives the scanner to the record, which frees it (and any it held before);
// without a record the caller keeps it.
void HTTPResponse_setStyleSheet(HTTPResponse* r, HTMLStyleSheet* sheet);
HTTPCookie* HTTPResponse_cookie(const HTTPResponse* r);
// Gives the cookie set to the record, which frees it (and any set it held
// before); without a record the caller keeps it.
void HTTPResponse_setCookie(HTTPResponse* r, HTTPCookie* set);
uint32_t HTTPResponse_flags(const HTTPResponse* r);
void HTTPResponse_setFlags(HTTPResponse* r, uint32_t bits);

// Through the header block.
long long HTTPResponse_length(const HTTPResponse* r);  // -1 when none
int HTTPResponse_setLength(HTTPResponse* r, long long n);
const char* HTTPResponse_contentType(const HTTPResponse* r);
int HTTPResponse_isChunked(const HTTPResponse* r);
int HTTPResponse_keepAlive(const HTTPResponse* r);
void HTTPResponse_setKeepAlive(HTTPResponse* r, int on);
void HTTPResponse_setHeaderFlag(HTTPResponse* r, int on);
VLURL* HTTPResponse_getURL(const HTTPResponse* r);
const char* HTTPResponse_cookieText(const HTTPResponse* r);

// A page: the media type (parameters aside, letter case ignored) contains
// "html" or is "text/plain".
int HTTPResponse_isHTML(const HTTPResponse* r);
// A style sheet: the media type is "text/css" or "application/css".
int HTTPResponse_isCSS(const HTTPResponse* r);
