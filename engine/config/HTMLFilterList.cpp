/*
 * Keeps filters, each holding a field-type name and a shared character set, in a locked list.
 * Callers find a filter by type with HTMLFilterList_find and pass submitted values to
 * HTMLFilter_filter. HTMLFilterList_dup builds a new list by creating each filter with
 * HTMLFilter_new and filling it with HTMLFilter_copy.
 */
#include "HTMLFilterList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "CVLog.h"

static const char* MOD = "HTMLFilter";
static const char* LMOD = "HTMLFilterList";

HTMLFilter* HTMLFilter_new() {
    HTMLFilter* f = new (std::nothrow) HTMLFilter();
    if (!f) CVLog_osError(1301, ENOMEM, MOD, "new", "allocation error");
    return f;
}

void HTMLFilter_delete(HTMLFilter* f) {
    if (!f) return;
    free(f->name);
    delete f;
}

int HTMLFilter_set_name(HTMLFilter* f, const char* name) {
    if (!f || !name) return 0;
    // The copy is made before the old name is freed, so a failed allocation leaves the filter's
    // name as it was.
    char* copy = strdup(name);
    if (!copy) {
        CVLog_osError(1302, ENOMEM, MOD, "set_name", "allocation error");
        return 0;
    }
    free(f->name);
    f->name = copy;
    return 1;
}

int HTMLFilter_set_chars(HTMLFilter* f, const char* chars) {
    if (!f || !chars) return 0;
    if (!CVSharedText_set(&f->chars, chars)) {
        CVLog_osError(1303, ENOMEM, MOD, "set_chars", "allocation error");
        return 0;
    }
    return 1;
}

const char* HTMLFilter_get_name(const HTMLFilter* f) { return f ? f->name : nullptr; }
const char* HTMLFilter_get_chars(const HTMLFilter* f) { return f ? CVSharedText_get(&f->chars) : nullptr; }

int HTMLFilter_filter(const HTMLFilter* f, std::string* value, bool strip) {
    const char* chars = HTMLFilter_get_chars(f);
    // A null or empty set filters nothing and reports 0.
    if (!chars || !*chars || !value) return 0;
    int count = 0;
    size_t kept = 0;
    for (size_t i = 0; i < value->size(); ++i) {
        char c = (*value)[i];
        // A NUL byte is never counted, since strchr would find the set's own terminator. Example:
        // set "<>" and value "a<b>" give 2; with strip the value becomes "ab", without it the
        // value stays whole.
        if (c != '\0' && strchr(chars, c)) {
            ++count;
            if (strip) continue;
        }
        (*value)[kept++] = c;
    }
    value->resize(kept);
    return count;
}

HTMLFilter* HTMLFilter_copy(HTMLFilter* target, const HTMLFilter* source) {
    if (!target || !source) return nullptr;
    // An absent name or set in source leaves target's own untouched; a failure part way may leave
    // the name already copied while returning none.
    if (source->name && !HTMLFilter_set_name(target, source->name)) return nullptr;
    const char* chars = CVSharedText_get(&source->chars);
    if (chars && !HTMLFilter_set_chars(target, chars)) return nullptr;
    return target;
}

HTMLFilterList* HTMLFilterList_new() {
    HTMLFilterList* l = new (std::nothrow) HTMLFilterList();
    if (!l) CVLog_osError(1304, ENOMEM, LMOD, "new", "allocation error");
    return l;
}

void HTMLFilterList_delete(HTMLFilterList* l) { delete l; }

int HTMLFilterList_add(HTMLFilterList* l, HTMLFilter* f) {
    if (!l || !f) return 0;
    if (!l->filters.add(f)) {
        CVLog_osError(1305, ENOMEM, LMOD, "add", "allocation error");
        return 0;
    }
    return 1;
}

// With no list, f is handed back so the caller still holds it.
HTMLFilter* HTMLFilterList_remove(HTMLFilterList* l, HTMLFilter* f) { return l ? l->filters.remove(f) : f; }

HTMLFilter* HTMLFilterList_find(HTMLFilterList* l, const char* type) {
    if (!l || !type) return nullptr;
    // Whole-name match: "text" finds "TEXT", but "TEXT2" does not.
    return l->filters.find([type](const HTMLFilter* f) { return f->name && strcasecmp(f->name, type) == 0; });
}

HTMLFilterList* HTMLFilterList_dup(HTMLFilterList* l) {
    if (!l) return nullptr;
    HTMLFilterList* d = HTMLFilterList_new();
    if (!d) return nullptr;
    // Any copy failure discards the partly built list and gives none.
    if (!l->filters.copyInto(d->filters, HTMLFilter_new, HTMLFilter_copy)) {
        HTMLFilterList_delete(d);
        return nullptr;
    }
    return d;
}

HTMLFilter* HTMLFilterList_first(HTMLFilterList* l) { return l ? l->filters.first() : nullptr; }
HTMLFilter* HTMLFilterList_next(HTMLFilterList* l) { return l ? l->filters.next() : nullptr; }
HTMLFilter* HTMLFilterList_last(HTMLFilterList* l) { return l ? l->filters.last() : nullptr; }
int HTMLFilterList_count(HTMLFilterList* l) { return l ? l->filters.count() : 0; }
