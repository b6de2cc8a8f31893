/*
 * Creates blocks that either point into a caller's buffer or own a copy of their text in owned,
 * with data aimed at that copy. owning_block backs both owning constructors, which differ only in
 * the offset they record; the remaining functions are accessors that accept a null block.
 */
#include "HTMLBlock.h"

#include <cerrno>
#include <new>

#include "CVLog.h"

HTMLBlock* HTMLBlock_new() {
    HTMLBlock* b = new (std::nothrow) HTMLBlock();
    if (!b) CVLog_osError(__LINE__, ENOMEM, "HTMLBlock", "new", "allocation error");
    return b;
}

static HTMLBlock* owning_block(const char* text, size_t n, int64_t offset) {
    // length is 32 bits, so text over UINT32_MAX bytes is refused rather than cut short.
    if (!text || n > UINT32_MAX) return nullptr;
    HTMLBlock* b = HTMLBlock_new();
    if (!b) return nullptr;
    try {
        b->owned.assign(text, n);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "HTMLBlock", "new", "allocation error");
        delete b;
        return nullptr;
    }
    // data is set only after the copy, since it points into owned's buffer; changing owned later
    // would leave data pointing at old storage.
    b->data = b->owned.data();
    b->length = static_cast<uint32_t>(n);
    b->inserted = 1;
    b->offset = offset;
    return b;
}

HTMLBlock* HTMLBlock_new_text(const char* text, size_t n) { return owning_block(text, n, -1); }

HTMLBlock* HTMLBlock_new_copy(const char* text, size_t n, int64_t offset) {
    return owning_block(text, n, offset);
}

void HTMLBlock_delete(HTMLBlock* block) { delete block; }

void HTMLBlock_set_inserted(HTMLBlock* block) {
    if (block) block->inserted = 1;
}

uint32_t HTMLBlock_add_length(HTMLBlock* block, uint32_t n) {
    if (!block) return n;
    block->length += n;
    return block->length;
}

void HTMLBlock_setData(HTMLBlock* block, const char* data) {
    if (block) block->data = data;
}

const char* HTMLBlock_data(const HTMLBlock* block) { return block ? block->data : nullptr; }

uint32_t HTMLBlock_length(const HTMLBlock* block) { return block ? block->length : 0; }

int HTMLBlock_is_inserted(const HTMLBlock* block) { return block && block->inserted ? 1 : 0; }
