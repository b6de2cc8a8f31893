// A text that one thread may replace while other threads read it without a
// lock. A replaced value is never freed while its owner lives: it retires to
// a list that goes with the owner, so a reader holding the old pointer keeps
// a valid text. Replacements are rare (console edits), so the list stays short.
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

struct CVSharedText {
    std::atomic<char*> value{nullptr};
    std::mutex writer;            // one replacement at a time
    std::vector<char*> retired;   // earlier values, freed with the owner

    CVSharedText() = default;
    CVSharedText(const CVSharedText&) = delete;
    CVSharedText& operator=(const CVSharedText&) = delete;
    ~CVSharedText();
};

// The current text, or none.
const char* CVSharedText_get(const CVSharedText* t);
// Stores a copy of text (none clears). 1 on success, 0 when no memory; the
// old value stays readable.
int CVSharedText_set(CVSharedText* t, const char* text);
// Stores a copy of n bytes of text.
int CVSharedText_setN(CVSharedText* t, const char* text, size_t n);
