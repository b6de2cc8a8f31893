/*
 * Manages a growable heap byte area that holds either NUL-terminated text or raw bytes, tracked by
 * a write position, a capacity and an appended-byte count. Every append goes through
 * CVBuffer_adjust_buffer_size, which copies into a larger zeroed block when room runs out, so data
 * and wpos can change after any append. Texts are written with their NUL and wpos is left on it,
 * so the next append overwrites the terminator and strings join. Alongside are in-place tokenizing
 * and trimming helpers and a setter for heap string fields.
 */
#include "CVBuffer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CVLog.h"

static constexpr size_t kInitialSize = 512;
static constexpr size_t kMinGrowth = 512;

CVBuffer* CVBuffer_new() {
    CVBuffer* b = new (std::nothrow) CVBuffer();
    if (!b) {
        CVLog_osError(91, ENOMEM, "CVBuffer", "new", "allocation error");
        return nullptr;
    }
    b->data = static_cast<char*>(calloc(kInitialSize, 1));
    if (!b->data) {
        CVLog_osError(81, ENOMEM, "CVBuffer", "new", "allocation error");
        delete b;
        return nullptr;
    }
    b->wpos = b->data;
    b->capacity = kInitialSize;
    b->length = 0;
    b->isText = 1;
    return b;
}

void CVBuffer_delete(CVBuffer* b) {
    if (!b) return;
    free(b->data);
    delete b;
}

char* CVBuffer_text(CVBuffer* b) { return b ? b->data : nullptr; }

static size_t used(const CVBuffer* b) { return static_cast<size_t>(b->wpos - b->data); }

int CVBuffer_has_room(CVBuffer* b, size_t n) { return b && b->capacity - used(b) >= n; }

int CVBuffer_adjust_buffer_size(CVBuffer* b, size_t n) {
    if (!b) return 0;
    if (CVBuffer_has_room(b, n)) return 1;
    // Grows by at least 512 bytes: with capacity 512, 500 used and 20 needed, the new block is
    // 1024 bytes.
    size_t growth = n > kMinGrowth ? n : kMinGrowth;
    char* grown = nullptr;
    // The check keeps capacity + growth from wrapping around.
    if (growth <= SIZE_MAX - b->capacity) grown = static_cast<char*>(malloc(b->capacity + growth));
    if (!grown) {
        // The old block stays in place, so the buffer remains usable.
        CVLog_osError(451, ENOMEM, "CVBuffer", "adjust_buffer_size", "allocation error");
        return 0;
    }
    memcpy(grown, b->data, b->capacity);
    // Zero the new part so a text is always terminated inside the area.
    memset(grown + b->capacity, 0, growth);
    // used(b) still reads the old data pointer here, so wpos must be moved before data is
    // replaced.
    b->wpos = grown + used(b);
    free(b->data);
    b->data = grown;
    b->capacity += growth;
    return 1;
}

int CVBuffer_appendChar(CVBuffer* b, char c) {
    if (!CVBuffer_adjust_buffer_size(b, 1)) return 0;
    *b->wpos++ = c;
    // Not part of the content; it only keeps a half-built text terminated.
    if (CVBuffer_has_room(b, 1)) *b->wpos = '\0';
    b->length++;
    return 1;
}

int CVBuffer_append(CVBuffer* b, const char* text) {
    if (!b || !text) return 0;
    size_t n = strlen(text);
    // n == SIZE_MAX would make n + 1 wrap to zero.
    if (n == SIZE_MAX || !CVBuffer_adjust_buffer_size(b, n + 1)) return 0;
    // The NUL is copied but wpos advances by n only, leaving it on the terminator; length counts
    // the NUL, so "ab" then "cd" gives text "abcd" with length 6.
    memcpy(b->wpos, text, n + 1);
    b->wpos += n;
    b->length += n + 1;
    b->isText = 1;
    return 1;
}

int CVBuffer_appendBytes(CVBuffer* b, const void* bytes, size_t n) {
    if (!b || !bytes) return 0;
    if (!CVBuffer_adjust_buffer_size(b, n)) return 0;
    memcpy(b->wpos, bytes, n);
    b->wpos += n;
    b->length += n;
    // Raw bytes end text mode, so CVBuffer_length then reports length instead of measuring.
    b->isText = 0;
    return 1;
}

char* CVBuffer_set(CVBuffer* b, const char* text) {
    if (!b || !text) return nullptr;
    // The text may lie inside this buffer: measure it before anything moves,
    // and copy with memmove. Such a text always fits without growing.
    size_t n = strlen(text);
    b->wpos = b->data;
    b->length = 0;
    b->isText = 1;
    if (!CVBuffer_adjust_buffer_size(b, n + 1)) {
        b->data[0] = '\0';
        return nullptr;
    }
    memmove(b->data, text, n + 1);
    b->wpos = b->data + n;
    b->length = n + 1;
    return b->data;
}

void CVBuffer_clear(CVBuffer* b) {
    if (!b) return;
    b->wpos = b->data;
    b->data[0] = '\0';
    b->length = 0;
    b->isText = 1;
}

size_t CVBuffer_length(CVBuffer* b) {
    if (!b) return 0;
    // Text is measured up to the first NUL, bounded by capacity.
    return b->isText ? strnlen(b->data, b->capacity) : b->length;
}

// On success the input buffer is deleted and the escaped one returned; on failure the input stays
// with the caller. Example: "a<b" followed by a tab becomes "a&lt;b&#9;".
CVBuffer* CVBuffer_xmlEscape(CVBuffer* b) {
    if (!b) return nullptr;
    CVBuffer* out = CVBuffer_new();
    if (!out) return nullptr;
    // Bytes of 128 and above are parts of multi-byte characters and pass
    // unchanged. Control characters other than TAB, LF and CR cannot be
    // written in XML 1.0 at all, so such a text is refused.
    int ok = 1;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(b->data); ok && *p; ++p) {
        unsigned char c = *p;
        if (c == '\t' || c == '\n' || c == '\r') {
            char ref[8];
            snprintf(ref, sizeof ref, "&#%d;", c);
            ok = CVBuffer_append(out, ref);
        } else if (c == '&') {
            ok = CVBuffer_append(out, "&amp;");
        } else if (c == '<') {
            ok = CVBuffer_append(out, "&lt;");
        } else if (c == '>') {
            ok = CVBuffer_append(out, "&gt;");
        } else if (c < 32) {
            CVLog_error("CVBuffer", "xmlEscape", "control character %d cannot be written", c);
            ok = 0;
        } else {
            ok = CVBuffer_appendChar(out, static_cast<char>(c));
        }
    }
    // Appending an empty text ends the result with a NUL and marks it as text.
    if (ok) ok = CVBuffer_append(out, "");
    if (!ok) {
        CVBuffer_delete(out);
        return nullptr;
    }
    CVBuffer_delete(b);
    return out;
}

// Splits in place: leading delimiters are skipped, the token's end is overwritten with NUL and
// rest points past it. Example: "/opt/bin" with "/" gives "opt" and rest "bin". An empty or
// all-delimiter text gives none.
char* CVBuffer_tokenize(char* text, const char* delimiters, char** rest) {
    if (!text || !*text) return nullptr;
    if (!delimiters) delimiters = "";
    char* token = text + strspn(text, delimiters);
    char* end = token + strcspn(token, delimiters);
    char* next = end;
    if (*end) {
        *end = '\0';
        next = end + 1;
    }
    if (rest) *rest = next;
    return end == token ? nullptr : token;
}

char* trim_right(char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = '\0';
    return text;
}

char* trim_left(char* text) {
    if (!text) return nullptr;
    size_t skip = strspn(text, " ");
    if (skip) memmove(text, text + skip, strlen(text + skip) + 1);
    return text;
}

// Null or empty text frees the field and leaves it null. When the copy cannot be allocated, the
// old value is still freed, the field ends null and 0 is returned.
int set_string_field(char** field, const char* text) {
    if (!field) return 0;
    if (!text || !*text) {
        free(*field);
        *field = nullptr;
        return 1;
    }
    // A fresh copy first: the text may be the field's own value.
    size_t n = strlen(text);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (copy) memcpy(copy, text, n + 1);
    free(*field);
    *field = copy;
    return copy ? 1 : 0;
}

const char* string_or_empty(const char* text) { return text ? text : ""; }
