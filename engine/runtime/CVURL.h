// A URL split into its parts, parsed and resolved against a base URL the way
// browsers resolve references.
#pragma once
#include <string>
#include <string_view>

struct CVURL {
    std::string scheme;     // with its colon: "http:"
    std::string host;       // host name (or bracketed IPv6 address)
    std::string portText;   // text after the port colon
    std::string authority;  // as written, without any leading "//"
    std::string path;       // resolved path
    std::string fragment;   // from "#" on, mark included
    std::string fullText;   // scheme "//" authority path query fragment
    std::string query;      // from "?" to the fragment, mark included
    CVURL* base;            // not owned
};

CVURL* CVURL_new();
void CVURL_delete(CVURL* u);
// Every text becomes empty and the base none.
void CVURL_clear(CVURL* u);

// Getters: the text, or "" for a missing record.
const char* CVURL_scheme(const CVURL* u);
const char* CVURL_host(const CVURL* u);
const char* CVURL_portText(const CVURL* u);
const char* CVURL_authority(const CVURL* u);
const char* CVURL_path(const CVURL* u);
const char* CVURL_fragment(const CVURL* u);
const char* CVURL_fullText(const CVURL* u);
const char* CVURL_query(const CVURL* u);

// Stores the scheme, adding ":" when it lacks one. The stored text or none.
const char* CVURL_setScheme(CVURL* u, const char* scheme);
// Stores the host as host and authority (the port text is emptied).
const char* CVURL_setHost(CVURL* u, const char* host);
CVURL* CVURL_setBase(CVURL* u, CVURL* base);

// Parses text and resolves it against the base (if any). Scheme and host that
// neither the text nor the base supplies keep their preset values; path,
// query and fragment always come from the text and the base. Backslashes
// before the query are turned into slashes in the caller's text, as browsers
// do. 1, or 0 for a missing argument or no memory.
int CVURL_parse(CVURL* u, char* text);

// Copies scheme, host, port and authority from the base when it has a host
// (its scheme when it has one). 1, or 0 on failure.
int url_inherit_base(CVURL* u);

// The first "?" of text, or none.
char* url_find_query(char* text);
const char* url_find_query(const char* text);

// Every "\" becomes "/", in place; returns text.
char* url_forward_slashes(char* text);

// Removes "." and ".." segments from a path (RFC 3986, 5.2.4).
std::string url_remove_dot_segments(const std::string& path);
// The same into out, reusing its storage; in must not overlap out.
void url_remove_dot_segments(std::string_view in, std::string& out);
