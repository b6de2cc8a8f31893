// One piece of a rewritten page: a stretch of the server's text (pointing
// into the caller's chunk buffer, never freed here) or text the engine
// inserts (owned by the block).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct HTMLBlock {
    const char* data = nullptr;  // none until the block gets its first byte
    uint32_t length = 0;
    unsigned inserted : 1 = 0;   // the block owns its text
    // Position of the first byte in the page's byte stream when the block
    // carries the server's text (also when it holds a copy of it); -1 for
    // text the engine made.
    int64_t offset = -1;
    std::string owned;           // storage of an owned text
};

HTMLBlock* HTMLBlock_new();
// An inserted block holding a copy of n bytes of text, or none.
HTMLBlock* HTMLBlock_new_text(const char* text, size_t n);
// A block owning a copy of n bytes of the server's text that began at offset.
HTMLBlock* HTMLBlock_new_copy(const char* text, size_t n, int64_t offset);
void HTMLBlock_delete(HTMLBlock* block);
void HTMLBlock_set_inserted(HTMLBlock* block);
// Adds n to the length; the new length (n for a missing block).
uint32_t HTMLBlock_add_length(HTMLBlock* block, uint32_t n);
void HTMLBlock_setData(HTMLBlock* block, const char* data);
const char* HTMLBlock_data(const HTMLBlock* block);
uint32_t HTMLBlock_length(const HTMLBlock* block);
int HTMLBlock_is_inserted(const HTMLBlock* block);
