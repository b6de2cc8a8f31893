/*
 * Holds pointers to pairs in insertion order and owns them: clear and delete free every pair.
 * first, next, last and find all move the one shared cursor, so a find in the middle of a walk
 * changes where next continues. Lookup by name is a linear scan that folds only ASCII letters.
 */
#include "HTMLAttList.h"

#include <cerrno>
#include <new>

#include "CVLog.h"

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal only when both strings end together: "HREF" against "href" matches, while "href" against
// "hre" leaves a on 'f' and b on its terminator, so false.
bool same_name(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

}  // namespace

HTMLAttList* HTMLAttList_new() {
    HTMLAttList* list = new (std::nothrow) HTMLAttList();
    if (!list) CVLog_osError(__LINE__, ENOMEM, "HTMLAttList", "new", "allocation error");
    return list;
}

void HTMLAttList_delete(HTMLAttList* list) {
    if (!list) return;
    HTMLAttList_clear(list);
    delete list;
}

int HTMLAttList_add(HTMLAttList* list, HTMLAtt* att) {
    if (!list || !att) return 0;
    try {
        list->items.push_back(att);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "HTMLAttList", "add", "allocation error");
        return 0;
    }
    return 1;
}

HTMLAtt* HTMLAttList_first(HTMLAttList* list) {
    if (!list) return nullptr;
    list->cursor = 0;
    return list->items.empty() ? nullptr : list->items[0];
}

HTMLAtt* HTMLAttList_next(HTMLAttList* list) {
    // Once the cursor reaches items.size() it stays there, so calls past the end keep returning
    // none instead of running further.
    if (!list || list->cursor >= list->items.size()) return nullptr;
    ++list->cursor;
    return list->cursor < list->items.size() ? list->items[list->cursor] : nullptr;
}

HTMLAtt* HTMLAttList_last(HTMLAttList* list) {
    if (!list || list->items.empty()) return nullptr;
    list->cursor = list->items.size() - 1;
    return list->items.back();
}

HTMLAtt* HTMLAttList_find(HTMLAttList* list, const char* name) {
    if (!list || !name) return nullptr;
    for (size_t i = 0; i < list->items.size(); ++i) {
        const char* n = HTMLAtt_getName(list->items[i]);
        // Pairs whose name was never set give none here and are skipped.
        if (n && same_name(n, name)) {
            list->cursor = i;
            return list->items[i];
        }
    }
    return nullptr;
}

const char* HTMLAttList_value(HTMLAttList* list, const char* name) {
    return HTMLAtt_getValue(HTMLAttList_find(list, name));
}

void HTMLAttList_clear(HTMLAttList* list) {
    if (!list) return;
    for (HTMLAtt* att : list->items) HTMLAtt_delete(att);
    list->items.clear();
    list->cursor = 0;
}

int HTMLAttList_count(const HTMLAttList* list) { return list ? static_cast<int>(list->items.size()) : 0; }
