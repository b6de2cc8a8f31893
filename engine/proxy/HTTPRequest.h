// The state of one client connection and of the request being served on it:
// the request header block, both buffered sockets, the method, the request
// line as received, the answer's record, the body, the identifiers taken
// from the query or the body, the per-connection statistics and the client's
// identity. One record lives as long as its client thread and is reset
// between requests and connections.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CVLog.h"

struct HTTPHeader;
struct HTTPCache;
struct HTTPResponse;
struct HTTPStats;
struct HTTPClientInfo;
struct HTMLFormData;
struct HTTPCookieData;
struct VLAlertLog;
struct VLURL;

// Longest method name kept from a request line.
enum { HTTPREQUEST_METHOD_MAX = 20 };

// Bits of HTTPRequest::flags.
enum : uint32_t {
    HTTPREQUEST_IDS_PRESENT = 1u << 0,  // the query carried (or may carry) engine identifiers
    HTTPREQUEST_STREAMED_BODY = 1u << 1,  // the body is still in the browser's stream, to be relayed
    HTTPREQUEST_SENT_IN_PART = 1u << 2,   // the answer came before the whole request was sent
    HTTPREQUEST_READING_HEADER = 1u << 3, // alerts that the header's lines may make routine wait for its end
};

// An alert written once the request's header has been read (see
// HTTPRequest_beginHeader): what it shows as it was when it was raised.
struct HTTPRequestHeldAlert {
    int status = 0;
    std::optional<std::string> action;
    std::string msg;
    std::string requestURI;
    bool routine = false;        // a routine event whatever the header says
    bool headerDecides = false;  // a violation or a routine event by the header's lines
};

struct HTTPRequest {
    HTTPHeader* header = nullptr;       // kind request; owned
    HTTPCache* clientCache = nullptr;   // browser side; owned
    HTTPCache* serverCache = nullptr;   // web-server side; owned
    int methodType = 0;                 // method code (see VLCommon.h)
    char method[HTTPREQUEST_METHOD_MAX + 4] = {};
    std::optional<std::string> requestLine;  // exactly as received
    HTTPResponse* response = nullptr;   // owned
    // The submitted-form record of the form-data module, once it exists; until
    // then the body lives in `body` below. Not freed here while no module owns it.
    HTMLFormData* formData = nullptr;
    // The request body as it goes to the web server (none: no body).
    std::optional<std::string> body;
    std::string boundary;               // multipart boundary of the body, if any
    HTTPCookieData* cookie = nullptr;   // the cookie-check record, made on the first Cookie line; owned
    VLAlertLog* alertLog = nullptr;     // not owned
    HTTPStats* stats = nullptr;         // owned
    HTTPClientInfo* clientInfo = nullptr;  // owned; shared with both buffered sockets
    std::optional<std::string> resourceID;
    std::optional<std::string> formID;
    uint32_t flags = 0;
    std::vector<HTTPRequestHeldAlert> heldAlerts;  // in the order they were raised
};

// Life. HTTPRequest_new gives none when any part cannot be made.
HTTPRequest* HTTPRequest_new();
void HTTPRequest_delete(HTTPRequest* r);
// Prepares the record for the next request. With result 0 the statistics
// clock stops and the byte counts of both sides go to the per-connection
// statistics; with any other result they are dropped. Texts, body and
// identifiers are freed, the method name and code cleared.
void HTTPRequest_reset(HTTPRequest* r, int result);
// Ends the browser connection gracefully: shuts the sending side down, reads
// and drops what the browser still sends for about a second (so an answer
// just written is not destroyed by a reset), then closes.
void HTTPRequest_closeClientSocket(HTTPRequest* r);
void HTTPRequest_closeServerSocket(HTTPRequest* r);
void HTTPRequest_closeSockets(HTTPRequest* r);

// Accessors; all tolerate a null record.
HTTPHeader* HTTPRequest_header(const HTTPRequest* r);
HTTPCache* HTTPRequest_clientCache(const HTTPRequest* r);
HTTPCache* HTTPRequest_serverCache(const HTTPRequest* r);
int HTTPRequest_clientSockfd(const HTTPRequest* r);
void HTTPRequest_setClientSockfd(HTTPRequest* r, int fd);
int HTTPRequest_serverSockfd(const HTTPRequest* r);
void HTTPRequest_setServerSockfd(HTTPRequest* r, int fd);
int HTTPRequest_methodType(const HTTPRequest* r);
void HTTPRequest_setMethodType(HTTPRequest* r, int type);
const char* HTTPRequest_method(const HTTPRequest* r);  // "" when none
void HTTPRequest_setMethod(HTTPRequest* r, const char* method);  // at most 20 characters kept
const char* HTTPRequest_requestLine(const HTTPRequest* r);  // "" when none
int HTTPRequest_hasRequestLine(const HTTPRequest* r);
int HTTPRequest_setRequestLine(HTTPRequest* r, const char* line);
HTTPResponse* HTTPRequest_response(const HTTPRequest* r);
HTMLFormData* HTTPRequest_formData(const HTTPRequest* r);
void HTTPRequest_setFormData(HTTPRequest* r, HTMLFormData* data);
HTTPCookieData* HTTPRequest_cookie(const HTTPRequest* r);
void HTTPRequest_setCookie(HTTPRequest* r, HTTPCookieData* cookie);
VLAlertLog* HTTPRequest_alertLog(const HTTPRequest* r);
void HTTPRequest_setAlertLog(HTTPRequest* r, VLAlertLog* log);
HTTPStats* HTTPRequest_stats(const HTTPRequest* r);
HTTPClientInfo* HTTPRequest_clientInfo(const HTTPRequest* r);
const char* HTTPRequest_clientIp(const HTTPRequest* r);  // "" when none
void HTTPRequest_setClientIp(HTTPRequest* r, const char* ip);
int HTTPRequest_threadNum(const HTTPRequest* r);
void HTTPRequest_setThreadNum(HTTPRequest* r, int n);
const char* HTTPRequest_resourceID(const HTTPRequest* r);  // none when absent
int HTTPRequest_setResourceID(HTTPRequest* r, const char* id);
const char* HTTPRequest_formID(const HTTPRequest* r);  // none when absent
int HTTPRequest_setFormID(HTTPRequest* r, const char* id);
int HTTPRequest_idsPresent(const HTTPRequest* r);
void HTTPRequest_setIdsPresent(HTTPRequest* r, int on);

// The body sent to the web server: its bytes (none when there is no body)
// and length. The setter copies n bytes; 1, or 0 without memory.
const char* HTTPRequest_body(const HTTPRequest* r);
long long HTTPRequest_bodyLength(const HTTPRequest* r);
int HTTPRequest_setBody(HTTPRequest* r, const char* data, size_t n);
void HTTPRequest_clearBody(HTTPRequest* r);
// A body of the Content-Length that the web-server connection relays from
// the browser's stream as it arrives, instead of a held one.
int HTTPRequest_streamedBody(const HTTPRequest* r);
void HTTPRequest_setStreamedBody(HTTPRequest* r, int on);
// Set when the web server answered before the whole request reached it: the
// connection to it is out of step and must not carry another request.
int HTTPRequest_sentInPart(const HTTPRequest* r);
void HTTPRequest_setSentInPart(HTTPRequest* r, int on);
const char* HTTPRequest_boundary(const HTTPRequest* r);
int HTTPRequest_setBoundary(HTTPRequest* r, const char* boundary);

// Through the header block.
double HTTPRequest_version(const HTTPRequest* r);
void HTTPRequest_setVersion(HTTPRequest* r, double v);
int HTTPRequest_keepAlive(const HTTPRequest* r);  // negative reads as 0
void HTTPRequest_setKeepAlive(HTTPRequest* r, int on);
int HTTPRequest_is11(const HTTPRequest* r);
long long HTTPRequest_length(const HTTPRequest* r);
// Sets the content length and rewrites the Content-Length line. 1 or 0.
int HTTPRequest_setLength(HTTPRequest* r, long long n);
VLURL* HTTPRequest_getURL(const HTTPRequest* r);
const char* HTTPRequest_resourceName(const HTTPRequest* r);  // path and query
const char* HTTPRequest_queryString(const HTTPRequest* r);   // query without "?"
int HTTPRequest_headerFlag(const HTTPRequest* r);
const char* HTTPRequest_userAgent(const HTTPRequest* r);
const char* HTTPRequest_referer(const HTTPRequest* r);

// Builds one alert record from the request's state, the status the request
// gets (or would get outside passive mode) and the message, and hands it to
// the alert log. Action none: "Would Deny" in passive mode, else "Denied". A
// finished text is passed as an argument of "%s", never as the format.
// While the header is being read, an alert that the header's lines may make
// a routine event (the refusal of a request the browser makes on its own)
// waits for the header's end, and so do the alerts raised after it.
void HTTPRequest_logAlert(HTTPRequest* r, int status, const char* action, const char* format, ...)
    CVLOG_PRINTF(4, 5);
// Brackets the reading of the request line and header. HTTPRequest_endHeader
// writes the alerts that waited, once each: with complete set the whole
// header decides whether they are routine events, else they are violations
// (a header that never ended says nothing of the browser). A reset writes
// what still waits the same way.
void HTTPRequest_beginHeader(HTTPRequest* r);
void HTTPRequest_endHeader(HTTPRequest* r, int complete);
// Whether an alert waits for the header's end.
int HTTPRequest_holdsAlert(const HTTPRequest* r);
