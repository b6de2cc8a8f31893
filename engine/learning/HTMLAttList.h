// Ordered list of name/value pairs with one cursor and a lookup by name that
// ignores letter case. The list owns its pairs; duplicates are allowed.
#pragma once
#include <vector>

#include "HTMLAtt.h"

struct HTMLAttList {
    std::vector<HTMLAtt*> items;
    size_t cursor = 0;  // index of the current pair; items.size() when past the end
};

HTMLAttList* HTMLAttList_new();
// Frees every pair and the list.
void HTMLAttList_delete(HTMLAttList* list);
// Appends; 0 when either is none or memory runs out (the caller keeps att then).
int HTMLAttList_add(HTMLAttList* list, HTMLAtt* att);
// Cursor moves: the pair there, or none past the end or for an empty list.
// One cursor per list: two walks of one list must not interleave.
HTMLAtt* HTMLAttList_first(HTMLAttList* list);
HTMLAtt* HTMLAttList_next(HTMLAttList* list);
HTMLAtt* HTMLAttList_last(HTMLAttList* list);
// The first pair, in insertion order, whose name equals name with ASCII
// letters compared without regard to case; the cursor stays on it.
HTMLAtt* HTMLAttList_find(HTMLAttList* list, const char* name);
// The value of the first pair of that name, or none.
const char* HTMLAttList_value(HTMLAttList* list, const char* name);
// Frees every pair; the list stays usable.
void HTMLAttList_clear(HTMLAttList* list);
int HTMLAttList_count(const HTMLAttList* list);
