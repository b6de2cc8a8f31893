// Growable byte buffer for texts and raw bytes, plus small text routines.
#pragma once
#include <cstddef>

struct CVBuffer {
    char* data;
    char* wpos;       // where the next byte goes
    size_t capacity;  // size of data
    size_t length;    // appended bytes (strings count their NUL)
    int isText;       // 1 while the content is a NUL-terminated text
};

CVBuffer* CVBuffer_new();
void CVBuffer_delete(CVBuffer* b);
char* CVBuffer_text(CVBuffer* b);
int CVBuffer_appendChar(CVBuffer* b, char c);
int CVBuffer_append(CVBuffer* b, const char* text);
int CVBuffer_appendBytes(CVBuffer* b, const void* bytes, size_t n);
char* CVBuffer_set(CVBuffer* b, const char* text);
void CVBuffer_clear(CVBuffer* b);
size_t CVBuffer_length(CVBuffer* b);
int CVBuffer_has_room(CVBuffer* b, size_t n);
int CVBuffer_adjust_buffer_size(CVBuffer* b, size_t n);
CVBuffer* CVBuffer_xmlEscape(CVBuffer* b);
char* CVBuffer_tokenize(char* text, const char* delimiters, char** rest);

char* trim_right(char* text);
char* trim_left(char* text);
int set_string_field(char** field, const char* text);
const char* string_or_empty(const char* text);
