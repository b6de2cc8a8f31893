/*
 * Manages a list of entry-point patterns, each a heap-copied text with a start-page number, kept
 * in a locked list that deletes entries through HTTPRoot_delete. Entries are built with
 * HTTPRoot_new and HTTPRoot_setURL, then handed to HTTPRootList_add. Lookups either run the
 * wildcard matcher over each pattern or compare the text exactly. HTTPRootList_dup builds a
 * separate list by making fresh entries and copying each one into them, and null arguments give 0,
 * null or nothing.
 */
#include "HTTPRootList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CVLog.h"
#include "VLCommon.h"

static const char* MOD = "HTTPRoot";
static const char* LMOD = "HTTPRootList";

HTTPRoot* HTTPRoot_new() {
    // Value-initialized, so url starts null and startPage 0; a failed allocation is logged and
    // null is returned.
    HTTPRoot* r = new (std::nothrow) HTTPRoot{};
    if (!r) CVLog_osError(1211, ENOMEM, MOD, "new", "allocation error");
    return r;
}

void HTTPRoot_delete(HTTPRoot* r) {
    if (!r) return;
    free(r->url);
    delete r;
}

int HTTPRoot_setURL(HTTPRoot* r, const char* url) {
    if (!r || !url) return 0;
    // The copy is made before the old text is freed, so on failure the entry keeps its previous
    // URL.
    char* copy = strdup(url);
    if (!copy) {
        CVLog_osError(1212, ENOMEM, MOD, "setURL", "allocation error");
        return 0;
    }
    free(r->url);
    r->url = copy;
    return 1;
}

const char* HTTPRoot_getURL(const HTTPRoot* r) { return r ? r->url : nullptr; }
void HTTPRoot_setStartPage(HTTPRoot* r, int32_t value) {
    if (r) r->startPage = value;
}
int32_t HTTPRoot_startPage(const HTTPRoot* r) { return r ? r->startPage : 0; }

HTTPRoot* HTTPRoot_copy(HTTPRoot* dest, const HTTPRoot* src) {
    if (!dest || !src) return nullptr;
    // A source without a URL clears the destination's, so no stale pattern survives the copy; if
    // copying the URL fails, null comes back and startPage is left as it was.
    if (src->url) {
        if (!HTTPRoot_setURL(dest, src->url)) return nullptr;
    } else {
        free(dest->url);
        dest->url = nullptr;
    }
    dest->startPage = src->startPage;
    return dest;
}

int HTTPRoot_matches(const char* pattern, const char* key) {
    if (!pattern || !key) return 0;
    return pattern_match(pattern, key);
}

HTTPRootList* HTTPRootList_new() {
    HTTPRootList* l = new (std::nothrow) HTTPRootList();
    if (!l) CVLog_osError(1213, ENOMEM, LMOD, "new", "allocation error");
    return l;
}

void HTTPRootList_delete(HTTPRootList* l) { delete l; }

int HTTPRootList_add(HTTPRootList* l, HTTPRoot* r) {
    if (!l || !r) return 0;
    if (!l->entries.add(r)) {
        CVLog_osError(1214, ENOMEM, LMOD, "add", "allocation error");
        return 0;
    }
    return 1;
}

// With no list, r is handed back unchanged.
HTTPRoot* HTTPRootList_remove(HTTPRootList* l, HTTPRoot* r) { return l ? l->entries.remove(r) : r; }

HTTPRoot* HTTPRootList_find(HTTPRootList* l, const char* key) {
    if (!l || !key) return nullptr;
    // An entry whose url is null never matches, since HTTPRoot_matches answers 0 for a null
    // pattern.
    return l->entries.find([key](const HTTPRoot* r) { return HTTPRoot_matches(r->url, key) != 0; });
}

HTTPRoot* HTTPRootList_findText(HTTPRootList* l, const char* url) {
    if (!l || !url) return nullptr;
    return l->entries.find([url](const HTTPRoot* r) { return r->url && strcmp(r->url, url) == 0; });
}

HTTPRootList* HTTPRootList_dup(HTTPRootList* l) {
    if (!l) return nullptr;
    HTTPRootList* d = HTTPRootList_new();
    if (!d) return nullptr;
    // If any entry fails to copy, the new list is deleted and null returned, so the caller gets a
    // whole copy or none.
    if (!l->entries.copyInto(d->entries, HTTPRoot_new, HTTPRoot_copy)) {
        HTTPRootList_delete(d);
        return nullptr;
    }
    return d;
}

HTTPRoot* HTTPRootList_first(HTTPRootList* l) { return l ? l->entries.first() : nullptr; }
HTTPRoot* HTTPRootList_next(HTTPRootList* l) { return l ? l->entries.next() : nullptr; }
HTTPRoot* HTTPRootList_last(HTTPRootList* l) { return l ? l->entries.last() : nullptr; }
int HTTPRootList_count(HTTPRootList* l) { return l ? l->entries.count() : 0; }
