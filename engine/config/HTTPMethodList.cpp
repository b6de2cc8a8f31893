/*
 * Keeps the allowed HTTP method names in a locked list, one heap string per entry. Lookups compare
 * whole names without regard to case, so find and findText give the same entry. HTTPMethodList_dup
 * builds a fresh list through HTTPMethod_new and HTTPMethod_copy and drops it if any entry fails.
 */
#include "HTTPMethodList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "CVLog.h"

static const char* MOD = "HTTPMethod";
static const char* LMOD = "HTTPMethodList";

HTTPMethod* HTTPMethod_new() {
    // The braces zero the struct, so name starts null, and an unnamed entry matches no lookup.
    HTTPMethod* m = new (std::nothrow) HTTPMethod{};
    if (!m) CVLog_osError(1201, ENOMEM, MOD, "new", "allocation error");
    return m;
}

void HTTPMethod_delete(HTTPMethod* m) {
    if (!m) return;
    free(m->name);
    delete m;
}

int HTTPMethod_setName(HTTPMethod* m, const char* name) {
    if (!m || !name) return 0;
    // Copying before freeing keeps the old name when strdup fails.
    char* copy = strdup(name);
    if (!copy) {
        CVLog_osError(1202, ENOMEM, MOD, "setName", "allocation error");
        return 0;
    }
    free(m->name);
    m->name = copy;
    return 1;
}

const char* HTTPMethod_getName(const HTTPMethod* m) { return m ? m->name : nullptr; }

HTTPMethod* HTTPMethod_copy(HTTPMethod* dest, const HTTPMethod* src) {
    if (!dest || !src) return nullptr;
    // A nameless source clears dest's name rather than leaving it.
    if (!src->name) {
        free(dest->name);
        dest->name = nullptr;
        return dest;
    }
    return HTTPMethod_setName(dest, src->name) ? dest : nullptr;
}

HTTPMethodList* HTTPMethodList_new() {
    HTTPMethodList* l = new (std::nothrow) HTTPMethodList();
    if (!l) CVLog_osError(1203, ENOMEM, LMOD, "new", "allocation error");
    return l;
}

void HTTPMethodList_delete(HTTPMethodList* l) { delete l; }

int HTTPMethodList_add(HTTPMethodList* l, HTTPMethod* m) {
    if (!l || !m) return 0;
    if (!l->entries.add(m)) {
        CVLog_osError(1204, ENOMEM, LMOD, "add", "allocation error");
        return 0;
    }
    return 1;
}

HTTPMethod* HTTPMethodList_remove(HTTPMethodList* l, HTTPMethod* m) {
    // With no list, m is returned so the caller keeps ownership.
    return l ? l->entries.remove(m) : m;
}

HTTPMethod* HTTPMethodList_find(HTTPMethodList* l, const char* name) {
    if (!l || !name) return nullptr;
    // "get" finds an entry "GET"; "GE" and "GETX" do not.
    return l->entries.find([name](const HTTPMethod* m) { return m->name && strcasecmp(m->name, name) == 0; });
}

HTTPMethod* HTTPMethodList_findText(HTTPMethodList* l, const char* name) { return HTTPMethodList_find(l, name); }

HTTPMethodList* HTTPMethodList_dup(HTTPMethodList* l) {
    if (!l) return nullptr;
    HTTPMethodList* d = HTTPMethodList_new();
    if (!d) return nullptr;
    // Failure of any entry deletes the partial copy.
    if (!l->entries.copyInto(d->entries, HTTPMethod_new, HTTPMethod_copy)) {
        HTTPMethodList_delete(d);
        return nullptr;
    }
    return d;
}

HTTPMethod* HTTPMethodList_first(HTTPMethodList* l) { return l ? l->entries.first() : nullptr; }
HTTPMethod* HTTPMethodList_next(HTTPMethodList* l) { return l ? l->entries.next() : nullptr; }
HTTPMethod* HTTPMethodList_last(HTTPMethodList* l) { return l ? l->entries.last() : nullptr; }
// A missing list counts as empty.
int HTTPMethodList_count(HTTPMethodList* l) { return l ? l->entries.count() : 0; }
