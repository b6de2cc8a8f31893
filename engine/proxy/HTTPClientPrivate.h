// Helpers shared by the pipeline's source files.
#pragma once
#include <string>

#include "HTTPClient.h"
#include "HTTPRequest.h"

struct HTTPHeader;

// The "[%d:%s] " prefix values of a connection's log lines.
inline int thread_of(const HTTPClient* c) { return HTTPRequest_threadNum(c->request); }
inline const char* ip_of(const HTTPClient* c) { return HTTPRequest_clientIp(c->request); }

// 1 while passive mode is on.
int HTTPClient_passive();
// Counts a refusal reason in the global statistics.
void HTTPClient_count(HTTPClient* c, int reason);
// 1 when text begins with prefix, letter case ignored.
int HTTPClient_starts_with(const char* text, const char* prefix);
// Appends one line to a header block. 1 or 0.
int HTTPClient_put_line(HTTPHeader* h, const std::string& line);
