/*
 * Keeps a chunk's blocks as an ordered vector of pointers and owns them: clear and delete free
 * each block, while take hands one back unowned. add is insert at the end, so both share one
 * bounds check and one failure path. first and next share one cursor; at, last, count and
 * total_length leave it alone.
 */
#include "HTMLBlockList.h"

#include <cerrno>
#include <new>

#include "CVLog.h"

HTMLBlockList* HTMLBlockList_new() {
    HTMLBlockList* list = new (std::nothrow) HTMLBlockList();
    if (!list) CVLog_osError(__LINE__, ENOMEM, "HTMLBlockList", "new", "allocation error");
    return list;
}

void HTMLBlockList_delete(HTMLBlockList* list) {
    if (!list) return;
    HTMLBlockList_clear(list);
    delete list;
}

int HTMLBlockList_add(HTMLBlockList* list, HTMLBlock* block) {
    if (!list || !block) return 0;
    return HTMLBlockList_insert(list, list->items.size(), block);
}

int HTMLBlockList_insert(HTMLBlockList* list, size_t index, HTMLBlock* block) {
    // index may equal the count but not exceed it: with 3 blocks, index 3 appends and index 4
    // returns 0, leaving block with the caller.
    if (!list || !block || index > list->items.size()) return 0;
    try {
        list->items.insert(list->items.begin() + static_cast<std::ptrdiff_t>(index), block);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "HTMLBlockList", "add", "allocation error");
        return 0;
    }
    return 1;
}

HTMLBlock* HTMLBlockList_take(HTMLBlockList* list, size_t index) {
    if (!list || index >= list->items.size()) return nullptr;
    HTMLBlock* b = list->items[index];
    list->items.erase(list->items.begin() + static_cast<std::ptrdiff_t>(index));
    return b;
}

uint64_t HTMLBlockList_total_length(const HTMLBlockList* list) {
    if (!list) return 0;
    uint64_t total = 0;
    // Summed in 64 bits, since several blocks of up to UINT32_MAX bytes each can pass the 32-bit
    // range.
    for (const HTMLBlock* b : list->items) total += b->length;
    return total;
}

void HTMLBlockList_clear(HTMLBlockList* list) {
    if (!list) return;
    for (HTMLBlock* b : list->items) HTMLBlock_delete(b);
    list->items.clear();
    list->cursor = 0;
}

size_t HTMLBlockList_count(const HTMLBlockList* list) { return list ? list->items.size() : 0; }

HTMLBlock* HTMLBlockList_at(const HTMLBlockList* list, size_t index) {
    return list && index < list->items.size() ? list->items[index] : nullptr;
}

HTMLBlock* HTMLBlockList_last(const HTMLBlockList* list) {
    return list && !list->items.empty() ? list->items.back() : nullptr;
}

HTMLBlock* HTMLBlockList_first(HTMLBlockList* list) {
    if (!list) return nullptr;
    list->cursor = 0;
    return HTMLBlockList_at(list, 0);
}

HTMLBlock* HTMLBlockList_next(HTMLBlockList* list) {
    if (!list || list->cursor >= list->items.size()) return nullptr;
    // The cursor advances before the lookup; from the last index it becomes the count, at gives
    // none, and later calls stop at the first check.
    return HTMLBlockList_at(list, ++list->cursor);
}

int HTMLBlockList_appendTo(const HTMLBlockList* list, std::string& out) {
    if (!list) return 1;
    // Blocks of zero length are skipped, so their data may be null.
    try {
        for (const HTMLBlock* b : list->items)
            if (b->length) out.append(b->data, b->length);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "HTMLBlockList", "appendTo", "allocation error");
        return 0;
    }
    return 1;
}
