// The engine's own requests for the external scripts of a relayed page: a
// GET straight to the protected web server on the relaying thread, whose
// body goes into the page's script context. Bodies are kept a short while,
// so that the pages of one site do not fetch the same script on every view.
// Only what a browser may already ask for is fetched (an entry point, a
// path in an unprotected directory or a learned resource), and nothing for
// pages of unprotected directories.
#pragma once
#include <cstddef>
#include <string>

struct JVAScript;

enum {
    HTTPSCRIPTFETCH_CACHE_SECONDS = 60,
    HTTPSCRIPTFETCH_CACHE_ENTRIES = 64,
    HTTPSCRIPTFETCH_CHUNK_LINE = 80,  // longest chunk-size line read
};

// A JVAScriptFetcher; ctx is the relaying HTTPClient.
int HTTPClient_fetch_script(void* ctx, JVAScript* js, const char* path, size_t max);
// path with every byte outside the characters a request path may carry
// percent-encoded ("%" itself stays).
std::string HTTPScriptFetch_encode_path(const char* path);
// A chunk-size line (hex digits, then optional extensions): 1 with *size,
// or 0 when it holds no digit or the size would overflow.
int HTTPScriptFetch_chunk_size(const char* line, size_t* size);
// Whether the engine's checks let a browser GET the target (a path, encoded
// as the fetch sends it). 1 or 0.
int HTTPScriptFetch_browser_may_get(const std::string& target);
// Empties the cache of fetched bodies.
void HTTPScriptFetch_clear_cache();
