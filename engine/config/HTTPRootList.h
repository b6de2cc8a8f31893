// The entry points of the site: patterns of request paths that are always
// allowed. Keys are a canonical request path, optionally followed by "?" and
// the query.
#pragma once
#include <cstdint>

#include "CVLockedList.h"

struct HTTPRoot {
    char* url;          // the pattern
    int32_t startPage;  // the entry's start-page value, kept and copied only
};

HTTPRoot* HTTPRoot_new();
void HTTPRoot_delete(HTTPRoot* r);
int HTTPRoot_setURL(HTTPRoot* r, const char* url);
const char* HTTPRoot_getURL(const HTTPRoot* r);
void HTTPRoot_setStartPage(HTTPRoot* r, int32_t value);
int32_t HTTPRoot_startPage(const HTTPRoot* r);
HTTPRoot* HTTPRoot_copy(HTTPRoot* dest, const HTTPRoot* src);

// 1 when key (path, or path "?" query) matches the pattern as a whole.
// Wildcards stay out of the query: only a literal "\?" in the pattern, or a
// "*" that ends it, reaches past the key's "?". So "/" does not cover "/?a=1",
// "/index*" covers "/index.html?x=1" and "/shop/*.htm" does not cover
// "/shop/admin.asp?x=.htm".
int HTTPRoot_matches(const char* pattern, const char* key);

struct HTTPRootList {
    CVLockedList<HTTPRoot, HTTPRoot_delete> entries;
};

HTTPRootList* HTTPRootList_new();
void HTTPRootList_delete(HTTPRootList* l);
int HTTPRootList_add(HTTPRootList* l, HTTPRoot* r);
HTTPRoot* HTTPRootList_remove(HTTPRootList* l, HTTPRoot* r);
// The first entry whose pattern covers key, or none.
HTTPRoot* HTTPRootList_find(HTTPRootList* l, const char* key);
// The first entry whose text equals url exactly (for edits by text).
HTTPRoot* HTTPRootList_findText(HTTPRootList* l, const char* url);
HTTPRootList* HTTPRootList_dup(HTTPRootList* l);
HTTPRoot* HTTPRootList_first(HTTPRootList* l);
HTTPRoot* HTTPRootList_next(HTTPRootList* l);
HTTPRoot* HTTPRootList_last(HTTPRootList* l);
int HTTPRootList_count(HTTPRootList* l);
