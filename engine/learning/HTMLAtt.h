// One name/value pair: a tag attribute, a submitted form field or a cookie
// that a browser sends.
#pragma once
#include <string>

struct HTMLAtt {
    std::string name;
    std::string value;
    bool hasName = false;
    bool hasValue = false;
    bool reflected = false;  // a tag attribute the request wrote into the page (HTMLReflect.h)
};

// An empty pair (both fields none), or none when memory runs out.
HTMLAtt* HTMLAtt_new();
void HTMLAtt_delete(HTMLAtt* att);
// Replace the field by a copy of text. The stored copy, or none when att or
// text is none or the copy cannot be made.
const char* HTMLAtt_setName(HTMLAtt* att, const char* text);
const char* HTMLAtt_setValue(HTMLAtt* att, const char* text);
// Counted form, for values that may hold any byte.
const char* HTMLAtt_setValueN(HTMLAtt* att, const char* text, size_t n);
// The field, or none for a missing record or an unset field.
const char* HTMLAtt_getName(const HTMLAtt* att);
const char* HTMLAtt_getValue(const HTMLAtt* att);
