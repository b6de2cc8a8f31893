/*
 * Creates, copies and frees single recipients, each holding its own heap copy of a name, and wraps
 * a locked list of them behind functions that accept null. Allocation failures are logged with
 * ENOMEM and reported as a null or 0 result. The list type is given SMTPRecipient_delete as its
 * deleter, while remove hands the entry back to the caller. Iteration keeps its cursor in the list
 * itself, so next continues from the place left by first or an earlier next.
 */
#include "SMTPRecipientList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CVLog.h"

static const char* MOD = "SMTPRecipient";
static const char* LMOD = "SMTPRecipientList";

SMTPRecipient* SMTPRecipient_new() {
    // Value-initialised, so name starts null; delete, copy and find rely on that.
    SMTPRecipient* r = new (std::nothrow) SMTPRecipient{};
    if (!r) CVLog_osError(1411, ENOMEM, MOD, "new", "allocation error");
    return r;
}

void SMTPRecipient_delete(SMTPRecipient* r) {
    if (!r) return;
    // A recipient that was never named has a null name here, and free of null does nothing.
    free(r->name);
    delete r;
}

int SMTPRecipient_setName(SMTPRecipient* r, const char* name) {
    if (!r || !name) return 0;
    // The copy is made before the old name is freed, so on an allocation failure the recipient
    // keeps its previous name and 0 is returned.
    char* copy = strdup(name);
    if (!copy) {
        CVLog_osError(1412, ENOMEM, MOD, "setName", "allocatin error");
        return 0;
    }
    free(r->name);
    r->name = copy;
    return 1;
}

const char* SMTPRecipient_getName(const SMTPRecipient* r) { return r ? r->name : nullptr; }

SMTPRecipient* SMTPRecipient_copy(SMTPRecipient* dest, const SMTPRecipient* src) {
    if (!dest || !src) return nullptr;
    // A source without a name clears the destination's name rather than failing.
    if (!src->name) {
        free(dest->name);
        dest->name = nullptr;
        return dest;
    }
    return SMTPRecipient_setName(dest, src->name) ? dest : nullptr;
}

SMTPRecipientList* SMTPRecipientList_new() {
    SMTPRecipientList* l = new (std::nothrow) SMTPRecipientList();
    if (!l) CVLog_osError(1413, ENOMEM, LMOD, "new", "allocation error");
    return l;
}

void SMTPRecipientList_delete(SMTPRecipientList* l) { delete l; }

int SMTPRecipientList_add(SMTPRecipientList* l, SMTPRecipient* r) {
    if (!l || !r) return 0;
    if (!l->entries.add(r)) {
        CVLog_osError(1414, ENOMEM, LMOD, "add", "allocation error");
        return 0;
    }
    return 1;
}

SMTPRecipient* SMTPRecipientList_remove(SMTPRecipientList* l, SMTPRecipient* r) {
    // With no list, the given recipient comes back as it was, so a caller that frees the result
    // still frees it.
    return l ? l->entries.remove(r) : r;
}

SMTPRecipient* SMTPRecipientList_find(SMTPRecipientList* l, const char* name) {
    if (!l || !name) return nullptr;
    // Matching is exact and case-sensitive, and an entry without a name never matches.
    return l->entries.find([name](const SMTPRecipient* r) { return r->name && strcmp(r->name, name) == 0; });
}

SMTPRecipientList* SMTPRecipientList_dup(SMTPRecipientList* l) {
    if (!l) return nullptr;
    SMTPRecipientList* d = SMTPRecipientList_new();
    if (!d) return nullptr;
    // Each source entry is remade with SMTPRecipient_new and filled by SMTPRecipient_copy; if any
    // step fails, the partial copy is deleted and null is returned.
    if (!l->entries.copyInto(d->entries, SMTPRecipient_new, SMTPRecipient_copy)) {
        SMTPRecipientList_delete(d);
        return nullptr;
    }
    return d;
}

void SMTPRecipientList_clear(SMTPRecipientList* l) {
    if (l) l->entries.clear();
}

SMTPRecipient* SMTPRecipientList_first(SMTPRecipientList* l) { return l ? l->entries.first() : nullptr; }
SMTPRecipient* SMTPRecipientList_next(SMTPRecipientList* l) { return l ? l->entries.next() : nullptr; }
SMTPRecipient* SMTPRecipientList_last(SMTPRecipientList* l) { return l ? l->entries.last() : nullptr; }
int SMTPRecipientList_count(SMTPRecipientList* l) { return l ? l->entries.count() : 0; }
