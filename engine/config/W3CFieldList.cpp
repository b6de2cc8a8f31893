/*
 * Creates, names, copies and frees the columns of the W3C extended log and keeps them in a locked
 * list. Naming a field stores a heap copy of the name and derives its code from it. Duplicating a
 * list builds new fields through W3CField_new and W3CField_copy, and deletes the partial duplicate
 * when a copy fails. Allocation failures are logged with ENOMEM and reported as none or 0.
 */
#include "W3CFieldList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "CVLog.h"

static const char* MOD = "W3CField";
static const char* LMOD = "W3CFieldList";

// Kept in the order of W3CFieldCode: entry i gives code i+1, so "cs-uri" at index 4 gives 5.
static const char* const kFieldNames[] = {"date",        "time",         "c-ip",     "cs-method", "cs-uri",
                                          "cs-uri-stem", "cs-uri-query", "s-status", "sc-bytes"};

W3CField* W3CField_new() {
    W3CField* f = new (std::nothrow) W3CField{};
    if (!f) CVLog_osError(1421, ENOMEM, MOD, "new", "allocation error");
    return f;
}

void W3CField_delete(W3CField* f) {
    if (!f) return;
    // The name comes from strdup, so it is released with free.
    free(f->name);
    delete f;
}

const char* W3CField_setName(W3CField* f, const char* name) {
    if (!f || !name) return nullptr;
    // The copy is made before the old name is freed, so a failed allocation leaves the field's
    // name and code as they were.
    char* copy = strdup(name);
    if (!copy) {
        CVLog_osError(1422, ENOMEM, MOD, "setName", "allocation error");
        return nullptr;
    }
    free(f->name);
    f->name = copy;
    // A name matching no entry, such as "cs-bytes", keeps W3C_FIELD_UNKNOWN.
    f->code = W3C_FIELD_UNKNOWN;
    for (int i = 0; i < 9; ++i) {
        if (strcasecmp(copy, kFieldNames[i]) == 0) {
            f->code = i + 1;
            break;
        }
    }
    return copy;
}

const char* W3CField_getName(const W3CField* f) { return f ? f->name : nullptr; }
int W3CField_code(const W3CField* f) { return f ? f->code : W3C_FIELD_UNKNOWN; }

W3CField* W3CField_copy(W3CField* dest, const W3CField* src) {
    if (!dest || !src) return nullptr;
    if (src->name) {
        if (!W3CField_setName(dest, src->name)) return nullptr;
    } else {
        free(dest->name);
        dest->name = nullptr;
    }
    // The code W3CField_setName derived is replaced with the source's own, so the copy keeps
    // whatever code src held.
    dest->code = src->code;
    return dest;
}

W3CFieldList* W3CFieldList_new() {
    W3CFieldList* l = new (std::nothrow) W3CFieldList();
    if (!l) CVLog_osError(1423, ENOMEM, LMOD, "new", "allocation error");
    return l;
}

void W3CFieldList_delete(W3CFieldList* l) { delete l; }

int W3CFieldList_add(W3CFieldList* l, W3CField* f) {
    if (!l || !f) return 0;
    if (!l->entries.add(f)) {
        CVLog_osError(1424, ENOMEM, LMOD, "add", "allocation error");
        return 0;
    }
    return 1;
}

W3CField* W3CFieldList_remove(W3CFieldList* l, W3CField* f) { return l ? l->entries.remove(f) : f; }

W3CField* W3CFieldList_find(W3CFieldList* l, const char* name) {
    if (!l || !name) return nullptr;
    return l->entries.find([name](const W3CField* f) { return f->name && strcasecmp(f->name, name) == 0; });
}

W3CFieldList* W3CFieldList_dup(W3CFieldList* l) {
    if (!l) return nullptr;
    W3CFieldList* d = W3CFieldList_new();
    if (!d) return nullptr;
    if (!l->entries.copyInto(d->entries, W3CField_new, W3CField_copy)) {
        W3CFieldList_delete(d);
        return nullptr;
    }
    return d;
}

void W3CFieldList_clear(W3CFieldList* l) {
    if (l) l->entries.clear();
}

W3CField* W3CFieldList_first(W3CFieldList* l) { return l ? l->entries.first() : nullptr; }
W3CField* W3CFieldList_next(W3CFieldList* l) { return l ? l->entries.next() : nullptr; }
W3CField* W3CFieldList_last(W3CFieldList* l) { return l ? l->entries.last() : nullptr; }
int W3CFieldList_count(W3CFieldList* l) { return l ? l->entries.count() : 0; }
