// Helpers shared by the pipeline's source files.
#pragma once
#include <string>

#include "HTTPClient.h"
#include "HTTPRequest.h"

struct HTTPHeader;

// The "[%d:%s] " prefix values of a connection's log lines.
inline int thread_of(const HTTPClient* c) { return HTTPRequest_threadNum(c->request); }
inline const char* ip_of(const HTTPClient* c) { return HTTPRequest_clientIp(c->request); }

// Counts a refusal reason in the global statistics.
void HTTPClient_count(HTTPClient* c, int reason);
// 1 when text begins with prefix, letter case ignored.
int HTTPClient_starts_with(const char* text, const char* prefix);
// The form data of a GET form's query, checked against its learned form.
// 0, 400, 409, or HTTPOUTCOME_NO_MEMORY; a 400 is still to be settled.
int HTTPClient_check_query_form(HTTPClient* c);
// Takes the form identifier out of the body and checks the body's form data
// against the learned form (when form validation is on). body becomes what
// the web server is to receive. *hasFormID tells whether it had one.
// 0, 400, 409, or HTTPOUTCOME_NO_MEMORY; a 400 is still to be settled.
int HTTPClient_take_body_form(HTTPClient* c, std::string& body, bool* hasFormID);
// Appends one line to a header block. 1 or 0.
int HTTPClient_put_line(HTTPHeader* h, const std::string& line);

// How a refusal goes on in passive mode.
enum : unsigned {
    HTTPCLIENT_REFUSE = 0,            // alerted and let through in passive mode
    HTTPCLIENT_REFUSE_ALWAYS = 1u << 0,  // refused in passive mode too: the web server might read it otherwise
    HTTPCLIENT_COUNT_ACTIVE = 1u << 1,   // the reason is counted only outside passive mode
    HTTPCLIENT_LOGGED = 1u << 2,         // the caller wrote the activity-log line itself
};
// Whether a refusal of this kind lets the request through (passive mode).
// The one place the refuse-or-pass decision is made.
bool HTTPClient_passes(unsigned how);
// Acts on a refusal whose alerts are written: counts the reason (-1: none)
// and gives 0 when the refusal lets the request through, else result, a
// refusal status then recorded as the answer's. result is a refusal status
// or a fault of what the browser sent that passive mode lets through; 0
// stays 0.
int HTTPClient_settle(HTTPClient* c, int result, int reason, unsigned how);
// Refuses the request: one activity-log line (the text escaped), one alert
// with the status, then HTTPClient_settle. Gives the status, or 0 when
// passive mode lets the request through (the answer is then the web
// server's).
int HTTPClient_refuse(HTTPClient* c, const char* function, int status, int reason, unsigned how, const char* format,
                      ...) __attribute__((format(printf, 6, 7)));
