// The engine's own requests for the external scripts of a relayed page: a
// GET straight to the protected web server on the relaying thread, whose
// body goes into the page's script context. The request is the one a
// browser would send for the script (path and query, encoded and resolved
// as the engine resolves a browser's request) and is fetched only when a
// browser may already ask for it (an entry point, a path in an unprotected
// directory or a learned resource), and never for pages of unprotected
// directories. Every fetch has its own connection, closed when it ends.
//
// Bodies are kept as a browser's cache keeps them (Cache-Control, Expires,
// else a short while), bounded in entries and bytes, and a script that could
// not be had (an error status, a time-out, a body too large) is not asked
// for again for a few seconds, so that the views of a site do not fetch the
// same script over and over.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>

struct JVAScript;

enum {
    HTTPSCRIPTFETCH_CACHE_SECONDS = 60,       // kept at least when the answer sets no time
    HTTPSCRIPTFETCH_CACHE_MAX_SECONDS = 600,  // kept at most, whatever the answer says
    HTTPSCRIPTFETCH_FAILURE_SECONDS = 10,     // a failed script is not asked for again
    HTTPSCRIPTFETCH_CACHE_ENTRIES = 256,
    HTTPSCRIPTFETCH_CACHE_BYTES = 8 << 20,
    HTTPSCRIPTFETCH_CHUNK_LINE = 80,  // longest chunk-size line read
};

// A JVAScriptFetcher; ctx is the relaying HTTPClient.
int HTTPClient_fetch_script(void* ctx, JVAScript* js, const char* path, size_t max);
// The request target a browser sends for a script's resolved path and query
// (encoded as browsers encode it, then in the engine's canonical form): 1
// with *target set, or 0 when the engine would refuse it as malformed.
int HTTPScriptFetch_target(const char* path, std::string* target);
// A chunk-size line (hex digits, then optional extensions): 1 with *size,
// or 0 when it holds no digit or the size would overflow.
int HTTPScriptFetch_chunk_size(const char* line, size_t* size);
// Whether the engine's checks let a browser GET the canonical target. 1 or 0.
int HTTPScriptFetch_browser_may_get(const std::string& target);

// The caching header lines of an answer (empty when absent; repeated
// Cache-Control lines joined with ",").
struct HTTPScriptFetchHeaders {
    std::string cacheControl, pragma, expires, date, lastModified, age;
};
// How many seconds a browser's cache would use a body with these header
// lines without asking again, at now: 0 when it is not to be kept.
long HTTPScriptFetch_keep_seconds(const HTTPScriptFetchHeaders& h, time_t now);
// An HTTP date (the three forms HTTP allows): 1 with *t, or 0.
int HTTPScriptFetch_parse_date(const std::string& text, time_t* t);

// Empties the cache of fetched bodies and failures.
void HTTPScriptFetch_clear_cache();
// Bytes of bodies the cache holds now.
size_t HTTPScriptFetch_cached_bytes();
