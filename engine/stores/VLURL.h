// A link URL of the protected site: its parts default to the protected
// server, and it carries the resource text (path and query) under which the
// engine learns and looks up resources.
#pragma once
#include <cstddef>
#include <string>

struct CVURL;

struct VLURL {
    CVURL* parts;          // owned
    VLURL* base;           // not owned
    std::string resource;  // path followed by query, no fragment
};

VLURL* VLURL_new();
void VLURL_delete(VLURL* u);
// Clears the parts, presets scheme "http:" and the configured host name,
// empties the resource text and drops the base. u, or none on failure.
VLURL* VLURL_reset(VLURL* u);
VLURL* VLURL_setBase(VLURL* u, VLURL* base);
VLURL* VLURL_base(const VLURL* u);
// Parses and resolves text against the base; backslashes before the query
// become slashes in the caller's text. 1 or 0.
int VLURL_parse(VLURL* u, char* text);

// Getters: the text, or "" for a missing record.
const char* VLURL_scheme(const VLURL* u);
const char* VLURL_host(const VLURL* u);
const char* VLURL_portText(const VLURL* u);
const char* VLURL_authority(const VLURL* u);
const char* VLURL_path(const VLURL* u);
const char* VLURL_fragment(const VLURL* u);
const char* VLURL_fullText(const VLURL* u);
const char* VLURL_query(const VLURL* u);      // with its "?"
const char* VLURL_queryText(const VLURL* u);  // without it
const char* VLURL_composed(const VLURL* u);   // the resource text
const char* VLURL_composedTail(const VLURL* u);  // without its first character

// 0 for "javascript:", "mailto:", "clsid:" (any case) and "#..." texts, else 1.
int VLURL_isLink(const char* text);
// 1 when the URL is on the protected server: a web scheme (or none) and a host
// that is empty or equals the configured host name (any case).
int VLURL_isLocal(const VLURL* u);

// The one canonical form of a request target in origin form ("/path?query"),
// used both for every check and for the request line that is forwarded.
// The path may not hold control characters, NUL, "\" or encoded "/" or "\";
// escapes of unreserved characters are decoded, other escapes kept (with
// upper-case digits), and dot segments removed. HTML references are never
// decoded. The query is kept as sent (it may hold no control character).
// 1 with *out set, or 0 with *reason (when given) naming the fault.
int VLURL_canonicalTarget(const char* target, size_t length, std::string* out, const char** reason);
