// One header block of HTTP: the first line and the header lines in order,
// each stored with its line end, plus the fields the engine needs from them.
// Every line enters through HTTPHeader_putLine, which also applies the
// proxy's header rules for the block's kind (request, response or neither).
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct VLURL;

enum {
    HTTPHEADER_NEITHER = 0,
    HTTPHEADER_REQUEST = 1,
    HTTPHEADER_RESPONSE = 2,
};

// Limits of one block. A line that would pass them makes HTTPHeader_putLine
// fail with the block's error status set.
enum {
    HTTPHEADER_MAX_LINES = 256,       // lines, the first line included
    HTTPHEADER_MAX_LINE = 65536,      // characters of one line, also after a rewrite
    HTTPHEADER_MAX_BYTES = 262144,    // characters of all lines together
    HTTPHEADER_MAX_CONTENT_TYPE = 80, // characters of the stored content type
};

struct HTTPHeader {
    double version = 0;
    int keepAlive = -1;               // -1 unknown, 0 close, 1 keep alive
    long long contentLength = -1;     // -1 unknown
    std::string contentType;          // lower case; empty when unknown
    std::string userAgent;
    bool hasUserAgent = false;
    std::string referer;
    bool hasReferer = false;
    std::string setCookie;            // the Set-Cookie values, each ended by "; "
    std::vector<std::string> lines;   // each with its "\r\n"
    std::string text;                 // the block as last built; empty when stale
    int chunked = -1;                 // -1 unknown, 1 chunked
    int kind = HTTPHEADER_NEITHER;
    VLURL* url = nullptr;
    unsigned flags = 0;               // bit 0: conditional lines dropped (has-form page)

    size_t bytes = 0;                 // characters of all lines
    int error = 0;                    // status to answer a malformed block with; 0 none
    std::string errorText;
    bool expectContinue = false;      // the request asked for "100-continue"
    bool transferEncoding = false;    // a Transfer-Encoding line was seen
    bool hasHost = false;
    bool hasContentType = false;      // a Content-Type line was seen
    std::string host;                 // the Host value of a request, trimmed
    bool connectionClose = false;
    int conditionalRule = -1;         // -1 not decided, 0 keep, 1 drop
};

HTTPHeader* HTTPHeader_new();
void HTTPHeader_delete(HTTPHeader* header);
void HTTPHeader_reset(HTTPHeader* header);

void HTTPHeader_setRequestType(HTTPHeader* header);
void HTTPHeader_setResponseType(HTTPHeader* header);
int HTTPHeader_isRequestType(const HTTPHeader* header);
int HTTPHeader_isResponseType(const HTTPHeader* header);

// Takes the fields of line, applies the rules of the block's kind and
// appends the line (as rewritten) unless a rule drops it. 1 when appended or
// dropped by a rule; 0 on failure: no memory, a Location or Refresh target
// that cannot be parsed or learned, or a line that breaks the framing rules
// or the limits, for which HTTPHeader_error then gives the status to answer.
// The caller's text is never changed.
int HTTPHeader_putLine(HTTPHeader* header, const char* line);

// The block's text: every line with its "\r\n", then one more "\r\n". The
// text is built once and rebuilt only after the lines changed. None for a
// missing block.
const char* HTTPHeader_headerStr(HTTPHeader* header);
// Length of the text HTTPHeader_headerStr gives.
long long HTTPHeader_headerLen(HTTPHeader* header);

// Sets the content length and rewrites the first Content-Length line to
// "Content-Length: n" (appending one when there is none). Any further
// Content-Length lines are removed, so the block carries exactly one. 1, or
// 0 for a missing block or a negative n.
int HTTPHeader_setLength(HTTPHeader* header, long long n);

double HTTPHeader_version(const HTTPHeader* header);
long long HTTPHeader_length(const HTTPHeader* header);
int HTTPHeader_keepAlive(const HTTPHeader* header);  // negative reads as 0
const char* HTTPHeader_contentType(const HTTPHeader* header);
// The media type of a Content-Type value: the text before its first ";",
// without the blanks around it.
std::string_view HTTPHeader_mediaType(const char* contentType);
// 1 when a Content-Type value's media type is media, letter case ignored.
int HTTPHeader_isMediaType(const char* contentType, const char* media);
// The value of a Content-Type's charset parameter, quotes removed ("" when
// there is none).
std::string HTTPHeader_charset(const char* contentType);
const char* HTTPHeader_getUserAgent(const HTTPHeader* header);  // none until found
const char* HTTPHeader_getReferer(const HTTPHeader* header);    // none until found
const char* HTTPHeader_cookie(const HTTPHeader* header);
int HTTPHeader_getChunked(const HTTPHeader* header);
VLURL* HTTPHeader_getURL(const HTTPHeader* header);
int HTTPHeader_flag(const HTTPHeader* header);
void HTTPHeader_setVersion(HTTPHeader* header, double version);
void HTTPHeader_setKeepAlive(HTTPHeader* header, int keepAlive);
void HTTPHeader_setFlag(HTTPHeader* header, int flag);

// Framing faults. 0 while the block is sound; otherwise the status that
// answers it (400 for a request, 502 for a response), with a short reason.
// A request with such a fault must never be forwarded, in passive mode too.
int HTTPHeader_error(const HTTPHeader* header);
const char* HTTPHeader_errorText(const HTTPHeader* header);
// 1 when the request asked for "Expect: 100-continue". The line itself is
// not forwarded: the engine reads the body before it forwards the request,
// so it answers "100 Continue" to the browser itself.
int HTTPHeader_expectContinue(const HTTPHeader* header);
// Drops every Content-Length line; the length becomes unknown.
void HTTPHeader_removeLength(HTTPHeader* header);
// The request's Host value, trimmed (none when it has no Host line).
const char* HTTPHeader_host(const HTTPHeader* header);
// Number of lines, the first line included.
int HTTPHeader_lineCount(const HTTPHeader* header);
