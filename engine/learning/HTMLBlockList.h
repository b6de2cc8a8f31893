// The ordered blocks of one parsed chunk of a page. The rewritten chunk is
// their concatenation, and its length the sum of their lengths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HTMLBlock.h"

struct HTMLBlockList {
    std::vector<HTMLBlock*> items;
    size_t cursor = 0;
};

HTMLBlockList* HTMLBlockList_new();
// Frees every block (and the text the inserted ones own) and the list.
void HTMLBlockList_delete(HTMLBlockList* list);
// Appends; 0 when either is none or memory runs out (the caller keeps block).
int HTMLBlockList_add(HTMLBlockList* list, HTMLBlock* block);
// Inserts before position index (index == count appends); 1 or 0.
int HTMLBlockList_insert(HTMLBlockList* list, size_t index, HTMLBlock* block);
// Unlinks the block at index and gives it to the caller; none past the end.
HTMLBlock* HTMLBlockList_take(HTMLBlockList* list, size_t index);
uint64_t HTMLBlockList_total_length(const HTMLBlockList* list);
// Frees every block; the list stays usable.
void HTMLBlockList_clear(HTMLBlockList* list);
size_t HTMLBlockList_count(const HTMLBlockList* list);
HTMLBlock* HTMLBlockList_at(const HTMLBlockList* list, size_t index);
HTMLBlock* HTMLBlockList_last(const HTMLBlockList* list);
// Walk: the block there, or none at the end.
HTMLBlock* HTMLBlockList_first(HTMLBlockList* list);
HTMLBlock* HTMLBlockList_next(HTMLBlockList* list);
// Appends the blocks' text, in order, to out; 1, or 0 when memory runs out.
int HTMLBlockList_appendTo(const HTMLBlockList* list, std::string& out);
