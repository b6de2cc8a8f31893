/*
 * Replaces a shared text by publishing a fresh heap copy with a release store, which readers see
 * through an acquire load. The writer mutex lets one replacement run at a time, and every earlier
 * pointer waits in the retired list until the destructor frees it.
 */
#include "CVSharedText.h"

#include <cstdlib>
#include <cstring>
#include <new>

CVSharedText::~CVSharedText() {
    free(value.load());
    for (char* old : retired) free(old);
}

const char* CVSharedText_get(const CVSharedText* t) {
    return t ? t->value.load(std::memory_order_acquire) : nullptr;
}

static int install(CVSharedText* t, char* copy) {
    std::lock_guard<std::mutex> guard(t->writer);
    char* old = t->value.load(std::memory_order_relaxed);
    if (old) {
        try {
            // If the old pointer cannot be recorded, the new copy is freed and the old value stays
            // current, so a reader's pointer is never freed early.
            t->retired.push_back(old);
        } catch (const std::bad_alloc&) {
            free(copy);
            return 0;
        }
    }
    t->value.store(copy, std::memory_order_release);
    return 1;
}

int CVSharedText_setN(CVSharedText* t, const char* text, size_t n) {
    if (!t) return 0;
    char* copy = nullptr;
    if (text) {
        copy = static_cast<char*>(malloc(n + 1));
        if (!copy) return 0;
        memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return install(t, copy);
}

int CVSharedText_set(CVSharedText* t, const char* text) {
    return CVSharedText_setN(t, text, text ? strlen(text) : 0);
}
