/*
 * Keeps the console's allowed client addresses as heap-copied texts in a locked list that frees
 * each entry through RAClientIp_delete. Entries are built with RAClientIp_new and RAClientIp_setIp
 * before RAClientIpList_add. Lookup compares addresses without regard to letter case, and
 * RAClientIpList_dup builds a separate copy entry by entry. Null arguments give 0 or null.
 */
#include "RAClientIpList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "CVLog.h"

static const char* MOD = "RAClientIp";
static const char* LMOD = "RAClientIpList";

RAClientIp* RAClientIp_new() {
    RAClientIp* c = new (std::nothrow) RAClientIp{};
    if (!c) CVLog_osError(1401, ENOMEM, MOD, "new", "allocation error");
    return c;
}

void RAClientIp_delete(RAClientIp* c) {
    if (!c) return;
    free(c->ip);
    delete c;
}

int RAClientIp_setIp(RAClientIp* c, const char* ip) {
    if (!c || !ip) return 0;
    // The new text is copied before the old one is freed, so a failed copy leaves the entry
    // unchanged.
    char* copy = strdup(ip);
    if (!copy) {
        CVLog_osError(1402, ENOMEM, MOD, "setIp", "allocation error");
        return 0;
    }
    free(c->ip);
    c->ip = copy;
    return 1;
}

const char* RAClientIp_getIp(const RAClientIp* c) { return c ? c->ip : nullptr; }

RAClientIp* RAClientIp_copy(RAClientIp* dest, const RAClientIp* src) {
    if (!dest || !src) return nullptr;
    // A source without an address clears the destination's address instead of failing.
    if (!src->ip) {
        free(dest->ip);
        dest->ip = nullptr;
        return dest;
    }
    return RAClientIp_setIp(dest, src->ip) ? dest : nullptr;
}

RAClientIpList* RAClientIpList_new() {
    RAClientIpList* l = new (std::nothrow) RAClientIpList();
    if (!l) CVLog_osError(1403, ENOMEM, LMOD, "new", "allocation error");
    return l;
}

void RAClientIpList_delete(RAClientIpList* l) { delete l; }

int RAClientIpList_add(RAClientIpList* l, RAClientIp* c) {
    if (!l || !c) return 0;
    if (!l->entries.add(c)) {
        CVLog_osError(1404, ENOMEM, LMOD, "add", "allocation error");
        return 0;
    }
    return 1;
}

// With no list, c is handed back unchanged.
RAClientIp* RAClientIpList_remove(RAClientIpList* l, RAClientIp* c) { return l ? l->entries.remove(c) : c; }

RAClientIp* RAClientIpList_find(RAClientIpList* l, const char* ip) {
    if (!l || !ip) return nullptr;
    // strcasecmp ignores letter case, so an entry "Localhost" matches "localhost"; entries without
    // an address never match.
    return l->entries.find([ip](const RAClientIp* c) { return c->ip && strcasecmp(c->ip, ip) == 0; });
}

RAClientIpList* RAClientIpList_dup(RAClientIpList* l) {
    if (!l) return nullptr;
    RAClientIpList* d = RAClientIpList_new();
    if (!d) return nullptr;
    // If any entry fails to copy, the new list is deleted and null returned, so no partial copy
    // escapes.
    if (!l->entries.copyInto(d->entries, RAClientIp_new, RAClientIp_copy)) {
        RAClientIpList_delete(d);
        return nullptr;
    }
    return d;
}

void RAClientIpList_clear(RAClientIpList* l) {
    if (l) l->entries.clear();
}

RAClientIp* RAClientIpList_first(RAClientIpList* l) { return l ? l->entries.first() : nullptr; }
RAClientIp* RAClientIpList_next(RAClientIpList* l) { return l ? l->entries.next() : nullptr; }
RAClientIp* RAClientIpList_last(RAClientIpList* l) { return l ? l->entries.last() : nullptr; }
int RAClientIpList_count(RAClientIpList* l) { return l ? l->entries.count() : 0; }
