/*
 * Keeps header-name entries in a locked list and answers whether a header line should be logged.
 * HTTPLogHeaderList_find compares each entry's name with the start of a line, while findText
 * compares whole names for edits. HTTPLogHeaderList_dup rebuilds the list entry by entry through
 * HTTPLogHeader_new and HTTPLogHeader_copy.
 */
#include "HTTPLogHeaderList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "CVLog.h"

static const char* MOD = "HTTPLogHeader";
static const char* LMOD = "HTTPLogHeaderList";

HTTPLogHeader* HTTPLogHeader_new() {
    // The braces zero the struct, so a new entry starts without a name.
    HTTPLogHeader* h = new (std::nothrow) HTTPLogHeader{};
    if (!h) CVLog_osError(1231, ENOMEM, MOD, "new", "allocation error");
    return h;
}

void HTTPLogHeader_delete(HTTPLogHeader* h) {
    if (!h) return;
    free(h->name);
    delete h;
}

int HTTPLogHeader_setName(HTTPLogHeader* h, const char* name) {
    if (!h || !name) return 0;
    // The copy is made before the old text is freed, so a failed allocation keeps the old name.
    char* copy = strdup(name);
    if (!copy) {
        CVLog_osError(1232, ENOMEM, MOD, "setName", "allocation error");
        return 0;
    }
    free(h->name);
    h->name = copy;
    return 1;
}

const char* HTTPLogHeader_getName(const HTTPLogHeader* h) { return h ? h->name : nullptr; }

HTTPLogHeader* HTTPLogHeader_copy(HTTPLogHeader* dest, const HTTPLogHeader* src) {
    if (!dest || !src) return nullptr;
    // An absent source name clears dest's, so a copy never keeps a stale name.
    if (!src->name) {
        free(dest->name);
        dest->name = nullptr;
        return dest;
    }
    return HTTPLogHeader_setName(dest, src->name) ? dest : nullptr;
}

HTTPLogHeaderList* HTTPLogHeaderList_new() {
    HTTPLogHeaderList* l = new (std::nothrow) HTTPLogHeaderList();
    if (!l) CVLog_osError(1233, ENOMEM, LMOD, "new", "allocation error");
    return l;
}

void HTTPLogHeaderList_delete(HTTPLogHeaderList* l) { delete l; }

int HTTPLogHeaderList_add(HTTPLogHeaderList* l, HTTPLogHeader* h) {
    if (!l || !h) return 0;
    if (!l->entries.add(h)) {
        CVLog_osError(1234, ENOMEM, LMOD, "add", "allocation error");
        return 0;
    }
    return 1;
}

HTTPLogHeader* HTTPLogHeaderList_remove(HTTPLogHeaderList* l, HTTPLogHeader* h) {
    // With no list, the entry comes back to the caller, who still owns it.
    return l ? l->entries.remove(h) : h;
}

HTTPLogHeader* HTTPLogHeaderList_find(HTTPLogHeaderList* l, const char* line) {
    if (!l || !line) return nullptr;
    return l->entries.find(
        [line](const HTTPLogHeader* h) { return h->name && strncasecmp(line, h->name, strlen(h->name)) == 0; });
}

HTTPLogHeader* HTTPLogHeaderList_findText(HTTPLogHeaderList* l, const char* name) {
    if (!l || !name) return nullptr;
    return l->entries.find([name](const HTTPLogHeader* h) { return h->name && strcasecmp(h->name, name) == 0; });
}

HTTPLogHeaderList* HTTPLogHeaderList_dup(HTTPLogHeaderList* l) {
    if (!l) return nullptr;
    HTTPLogHeaderList* d = HTTPLogHeaderList_new();
    if (!d) return nullptr;
    // Any failing copy discards the new list.
    if (!l->entries.copyInto(d->entries, HTTPLogHeader_new, HTTPLogHeader_copy)) {
        HTTPLogHeaderList_delete(d);
        return nullptr;
    }
    return d;
}

HTTPLogHeader* HTTPLogHeaderList_first(HTTPLogHeaderList* l) { return l ? l->entries.first() : nullptr; }
HTTPLogHeader* HTTPLogHeaderList_next(HTTPLogHeaderList* l) { return l ? l->entries.next() : nullptr; }
HTTPLogHeader* HTTPLogHeaderList_last(HTTPLogHeaderList* l) { return l ? l->entries.last() : nullptr; }
int HTTPLogHeaderList_count(HTTPLogHeaderList* l) { return l ? l->entries.count() : 0; }
