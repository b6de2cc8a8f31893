// A learned resource: a path and query on the protected server that a relayed
// page offered, with the identifier the engine appends to its links, the time
// it was learned and two flags.
//
// Keys are the canonical request target without its leading "/": the form
// that VLURL_canonicalTarget gives for what a browser sends. The page learner
// builds them with HTTPResource_canonicalKey; the request pipeline looks up the
// canonical target of the request. Keys are never decoded again, so one key
// names exactly one request target.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

struct HTTPResource {
    std::string key;
    std::string ID;
    bool hasID = false;
    int64_t created = 0;   // seconds since 1970
    unsigned kind : 1 = 0; // embedded content (images, style sheets, code)
    unsigned hff : 1 = 0;  // the page at this key holds a form
};

// Longest key looked up: a request line holds at most 8191 characters, so a
// longer target can never be requested.
enum { HTTPRESOURCE_MAX_KEY = 8000 };
// Longest key learned: a longer link is not learned (browsers and servers
// rarely take links of more than a few kilobytes, and the store's bytes are
// bounded).
enum { HTTPRESOURCE_MAX_LEARNED = 4096 };

// Module start: the identifier counter and the parameter name. 0, or -10.
int HTTPResource_init();
void HTTPResource_fini();
// The parameter the engine appends to learned links: "&", the generated key
// of "resourceID", ending with "=".
const char* HTTPResource_idName();
// The next identifier (free() it), or none.
char* HTTPResource_generate_id();

// A record with a fresh identifier and the current time, no key; or none.
HTTPResource* HTTPResource_new();
void HTTPResource_delete(HTTPResource* r);
// Frees key and identifier and clears the flags; the time stays.
void HTTPResource_reset(HTTPResource* r);

// Stores a copy of the key as given (it must already be canonical). 1 or 0.
int HTTPResource_setKey(HTTPResource* r, const char* text);
const char* HTTPResource_key(const HTTPResource* r);
// Stores a copy of the identifier; none drops it. 1 or 0.
int HTTPResource_setID(HTTPResource* r, const char* text);
// The identifier, or none.
const char* HTTPResource_ID(const HTTPResource* r);
void HTTPResource_setFlag(HTTPResource* r, int bit);
int HTTPResource_getFlag(const HTTPResource* r);
int HTTPResource_getHff(const HTTPResource* r);
void HTTPResource_setHff(HTTPResource* r, int bit);
int64_t HTTPResource_created(const HTTPResource* r);
void HTTPResource_setCreated(HTTPResource* r, int64_t t);

// Makes target a copy of source (key, identifier, flags, time). target, or
// none when memory runs out.
HTTPResource* HTTPResource_copy(HTTPResource* target, const HTTPResource* source);

// Looks for the identifier parameter in query, from its second character on.
// Found: the query is cut where the name begins and the text behind the name
// (to the end of the query) is returned, pointing into the same storage;
// otherwise none and the query is unchanged.
const char* HTTPResource_stripID(char* query);
// The same on a string: 1 with *id set and query cut, or 0.
int HTTPResource_stripID(std::string& query, std::string* id);

// The key under which a link is learned and a request looked up: target is a
// path with its query ("/a/b.htm?x=1", no fragment). Characters a browser
// would percent-encode before sending are encoded the same way, tabs and
// line breaks are removed as browsers do, and the result is put in canonical
// form (VLURL_canonicalTarget) without its leading "/". 1, or 0 when the
// target cannot be requested in that form (an encoded "/", an escaped NUL, a
// stray "%", or a key longer than HTTPRESOURCE_MAX_KEY).
int HTTPResource_canonicalKey(const char* target, std::string* key);
