// The per-connection pipeline: reads each request of a browser connection,
// checks it against the configuration and what the engine learned, and then
// refuses it with an error page, answers it itself (OPTIONS), or forwards it
// to the web server and relays the answer.
//
// Results: an HTTPOutcome. 0 accepted and served; a refusal status (the
// page of that status was sent); or a fault. Any non-zero result ends the
// connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HTTPOutcome.h"

struct HTTPRequest;
struct HTTPCache;
struct VLStats;
struct VLAlertMsgList;
struct CVBuffer;

// Bits of HTTPClient::flags.
enum : uint32_t {
    HTTPCLIENT_FIRST_REQUEST = 1u << 0,  // the next request is the first of the connection
    HTTPCLIENT_OPTIONS = 1u << 1,        // the current request is an OPTIONS request
    HTTPCLIENT_GOT_REQUEST = 1u << 2,    // a request line was read for the current request
    HTTPCLIENT_LINE_PARSED = 1u << 3,    // the request line parsed (its URL is known)
    HTTPCLIENT_ASTERISK = 1u << 4,       // the request names the server itself ("*")
    HTTPCLIENT_PARK = 1u << 5,           // after an answer, return unless the next header is already here
    HTTPCLIENT_PARKED = 1u << 6,         // returned with the connection open for its next request
};

// Limits of what one request or answer may hold.
enum {
    HTTPCLIENT_LINE_MAX = 8190,          // a request line or header line this long is refused
    HTTPCLIENT_SERVER_LINE_MAX = 8191,   // one read of an answer's header line
    HTTPCLIENT_HEADER_LINES_MAX = 256,   // header lines of a request or an answer
    HTTPCLIENT_SERVER_LINE_TOTAL_MAX = 16384,  // an answer's header line, pieces joined
    HTTPCLIENT_CHUNK_LINE_MAX = 81,      // a chunk-size line
};
// Bodies held in memory (request bodies, pages and style sheets).
constexpr long long HTTPCLIENT_BODY_MAX = 64LL * 1024 * 1024;
// Largest request body the engine holds in memory to check it.
constexpr long long HTTPCLIENT_HELD_BODY_MAX = 16LL * 1024 * 1024;

// What becomes of a request body: form data (URL-encoded, multipart, or of
// no stated type) is held in memory and checked, and refused with 413 above the cap; any other
// body streams to the web server as it arrives.
enum HTTPClientBodyUse { HTTPCLIENT_BODY_STREAM, HTTPCLIENT_BODY_HOLD, HTTPCLIENT_BODY_TOO_LARGE };
HTTPClientBodyUse HTTPClient_body_use(const char* contentType, long long length);

struct HTTPClient {
    HTTPRequest* request = nullptr;  // not owned
    VLStats* stats = nullptr;        // the global statistics; not owned
    uint32_t flags = HTTPCLIENT_FIRST_REQUEST;
    // The current request's submission, while it is with the web server.
    std::string pendingForm;
    // Reports of cookies kept back from the current request, written with
    // the status the request got once it has its answer.
    std::vector<std::string> droppedCookies;
};

// ---- Life and the connection loop ----

// A record with the first-request flag set and the global statistics
// attached (none after logging when memory runs out).
HTTPClient* HTTPClient_new();
void HTTPClient_delete(HTTPClient* c);
void HTTPClient_setRequest(HTTPClient* c, HTTPRequest* request);
// Serves every request of the connection, closes both sockets and gives the
// result of the last request. With HTTPCLIENT_PARK set it returns 0 after an
// answer when the connection stays open and the next request header is not
// complete in the input yet, with HTTPCLIENT_PARKED set and both sockets open.
int HTTPClient_process(HTTPClient* c);

// ---- Request side ----

int HTTPClient_get_from_client(HTTPClient* c);
int HTTPClient_get_client_header(HTTPClient* c);
// Why the request-line parser refused a line: what failed and the text it
// failed on.
struct HTTPClientLineFault {
    const char* what = "";
    std::string text;
};
// Parses a request line into the request: 0; a refusal status (400, 405,
// 505) with *fault set and nothing logged, alerted or counted; or
// HTTPOUTCOME_NO_MEMORY.
int HTTPClient_parse_request_line(HTTPClient* c, const char* line, HTTPClientLineFault* fault);
// Removes the engine's identifiers from a canonical request target (in place):
// 0, or HTTPOUTCOME_NO_MEMORY.
int HTTPClient_strip_ids(HTTPClient* c, std::string& target);
// Cuts "&<resource key>..." from the query of target: 1 with the identifier
// in *id, 0 when the query has none.
int HTTPClient_strip_resource_id(std::string& target, std::string* id);
// Removes the "<form key>value" parameter from a query or URL-encoded body
// (its "&" neighbour with it): 1 with the value in *id, 0 when there is none.
int HTTPClient_strip_form_id(std::string& text, size_t from, std::string* id);
int HTTPClient_validate_request_line(HTTPClient* c);
int HTTPClient_valid_http_method(HTTPClient* c);
int HTTPClient_is_allowed(HTTPClient* c);
// 1 when an authority ("host" or "host:port") names the site: the host-name
// setting when set (any port), else the engine's listen address (the
// connection's own address when it listens on all) with no port or its port.
int HTTPClient_is_site_authority(HTTPClient* c, const char* authority);
int HTTPClient_validate_strict_links(HTTPClient* c);
int HTTPClient_need_to_find_resource(HTTPClient* c);
int HTTPClient_is_root(const char* resource);
int HTTPClient_is_open_path(const char* resource);
int HTTPClient_process_cookie_from_client(HTTPClient* c, std::string& line);
int HTTPClient_validate_cookie(HTTPClient* c, std::string& line);
int HTTPClient_process_content_type_from_client(HTTPClient* c, const char* line);
int HTTPClient_get_client_body(HTTPClient* c);
// Writes one alert record per queued message (status and action of each).
void HTTPClient_do_alert_msgs(HTTPClient* c, VLAlertMsgList* msgs);
void HTTPClient_do_cookie_alert_msgs(HTTPClient* c);
void HTTPClient_write_w3c_log(HTTPClient* c);
int HTTPClient_connection_still_alive(HTTPClient* c);
int HTTPClient_is_log_request_header(const char* line);
int HTTPClient_is_log_response_header(const char* line);

// ---- The learned-site stores ----

// The learned resource under key (canonical path and query without the
// leading "/"): 1 when learned, with its identifier in *id (empty when it
// has none).
int HTTPClient_lookup_resource(const char* key, std::string* id);
int HTTPClient_is_known_resource(const char* key);
// Whether a learned form carries this identifier.
int HTTPClient_is_known_form(const char* formID);
// Whether a learned cookie set carries this identifier.
int HTTPClient_is_known_cookie_set(const char* cookieID);

// ---- Response side ----

int HTTPClient_get_from_server(HTTPClient* c);
int HTTPClient_put_to_client(HTTPClient* c);
int HTTPClient_get_server_header(HTTPClient* c);
int HTTPClient_is_ok_response_header_line(HTTPClient* c, const char* line);
// Hands-offs to the learning modules. Pages are learned and rewritten; a
// Set-Cookie line joins the answer's cookie set (the answer's first cookie,
// when the request named no set, makes a new set and puts the identifier
// cookie that names it into the header); a style sheet with status 200 is
// relayed as it came while its scanner learns its url() and @import
// targets, whatever its framing.
int HTTPClient_process_cookie_from_server(HTTPClient* c, const char* text);
// The engine's identifier-cookie line for a new cookie set (secure: the
// browser side is encrypted).
std::string HTTPClient_cookie_id_line(const char* idName, const char* id, int secure);
int HTTPClient_issue_cookie_id(HTTPClient* c);
int HTTPClient_prep_HTML_document(HTTPClient* c);
int HTTPClient_prep_stylesheet(HTTPClient* c);
int HTTPClient_get_server_body(HTTPClient* c);
int HTTPClient_get_HTML_document(HTTPClient* c);
int HTTPClient_get_stylesheet(HTTPClient* c);
// Learns the url() and @import targets of the style-sheet text fed to the
// answer's scanner so far (nothing for an answer that is no style sheet).
void HTTPClient_scan_stylesheet(HTTPClient* c);
int HTTPClient_get_unknown_length_document(HTTPClient* c);
int HTTPClient_is_unknown_length(HTTPClient* c);
int HTTPClient_pass_raw_to_client(HTTPClient* c);
int HTTPClient_get_server_chunked_body(HTTPClient* c);
// Reads a chunk-size line: 0 with the size in *size, or a negative result.
int HTTPClient_get_chunk_size(HTTPClient* c, long long* size);
int HTTPClient_put_chunk_size(HTTPClient* c, long long size);
int HTTPClient_parse_HTML_document(HTTPClient* c, const char* data, size_t length);
int HTTPClient_insert_doc_id(HTTPClient* c);
// After an answer of status 2xx or 3xx to a POST submission, with release
// on submit on: the page view the submitted form came from and every form it
// offered are forgotten, so the page's forms serve one submission. 0, or HTTPOUTCOME_NO_MEMORY.
int HTTPClient_remove_form(HTTPClient* c);
// A POST submission going to the web server, with release on submit on:
// 1 when its identifier is now the request's, 0 when another submission of
// it is with the web server already.
int HTTPClient_claim_form(HTTPClient* c, const char* formID);
// The end of a request: its submission is no longer with the web server
// (usable again unless it was released), and the reports of the cookies
// kept back from it are written with the status it got.
void HTTPClient_end_request(HTTPClient* c);
// Whether a form identifier was released by a submission (of the recent
// ones the engine remembers).
int HTTPClient_was_released(const char* formID);
int HTTPClient_put_HTML_document(HTTPClient* c);
int HTTPClient_send_response_header(HTTPClient* c, int flush);
int HTTPClient_put_normal_document(HTTPClient* c);

// ---- Answers of the engine itself ----

void HTTPClient_do_error_400(HTTPClient* c);
void HTTPClient_do_error_403(HTTPClient* c);
void HTTPClient_do_error_405(HTTPClient* c);
// A form sent again after its page's forms were released.
void HTTPClient_do_error_409(HTTPClient* c);
// A held body above its cap, and a protocol version other than 1.0 and 1.1.
void HTTPClient_do_error_413(HTTPClient* c);
void HTTPClient_do_error_505(HTTPClient* c);
// The web server could not be reached or gave no readable answer (502), or
// gave none in time (504), before anything of an answer went to the browser.
void HTTPClient_do_error_502(HTTPClient* c);
void HTTPClient_do_error_504(HTTPClient* c);
void HTTPClient_do_options(HTTPClient* c);
// Appends name, a blank and the allowed methods separated by ", ". 1 or 0.
int HTTPClient_methods_allowed_header(HTTPClient* c, CVBuffer* buffer, const char* name);
