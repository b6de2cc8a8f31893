// A form that a relayed page offers, as learned: its attributes, its fields
// in order of appearance, the identifier the engine gave it (the value of the
// hidden identifier input inserted into the page) and the page it came from.
// Plain values: the learned-form store hands out copies.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HTMLField.h"

// Methods.
enum { HTMLFORM_UNKNOWN = 0, HTMLFORM_POST = 1, HTMLFORM_GET = 2 };

// Flag bits.
enum : unsigned { HTMLFORM_STORED = 1u << 0 };

// Longest form identifier a browser may send back; a longer value is taken
// as no identifier at all.
enum { HTMLFORM_MAX_ID = 81 };

struct HTMLForm {
    std::optional<std::string> name;
    std::optional<std::string> action;  // as written in the page
    std::string id;
    int method = HTMLFORM_UNKNOWN;
    HTMLFieldList fields;
    int64_t created = 0;
    std::optional<std::string> doc_id;
    std::optional<std::string> enctype;
    // Where a submission must go: the action resolved against the page, as
    // the canonical path of a request without its leading "/" and query.
    std::optional<std::string> target;
    // The charset a browser encodes a submission in: the form's
    // accept-charset, else its page's (Content-Type header, then meta);
    // lower case, none when undeclared.
    std::optional<std::string> charset;
    unsigned flags = 0;
    // The client the form was issued to (VLStore_ownerOf of its address;
    // 0 unknown): its share of the store counts it.
    uint64_t owner = 0;
};

// Module start: 0, or -10 when the identifier field's name cannot be made.
int HTMLForm_init();
void HTMLForm_release();
// A fresh identifier: 32 hexadecimal digits from the OpenSSL random
// generator (128 bits). Empty when the generator fails.
std::string HTMLForm_generate_id();
// The name of the hidden identifier field with a trailing "=".
const char* HTMLForm_get_id_name();

// A form with a fresh identifier and the current time, or none ("allocation
// error" logged) when memory or the generator fail.
HTMLForm* HTMLForm_new();
void HTMLForm_delete(HTMLForm* form);
int HTMLForm_addField(HTMLForm* form, const HTMLField& field);

const char* HTMLForm_method_name(int method);  // "POST", "GET", else "UNKNOWN"
// "post" 1, "get" 2 (any case): sets the method and returns 1; else 0.
int HTMLForm_set_method(HTMLForm* form, const char* text);
int HTMLForm_method_code(const char* name);  // POST 1, GET 2, else 0

inline const char* HTMLForm_get_name(const HTMLForm* f) { return f && f->name ? f->name->c_str() : nullptr; }
inline const char* HTMLForm_get_id(const HTMLForm* f) { return f ? f->id.c_str() : nullptr; }
inline int HTMLForm_is_stored(const HTMLForm* f) { return f && (f->flags & HTMLFORM_STORED) ? 1 : 0; }
inline void HTMLForm_set_stored(HTMLForm* f, int on) {
    if (f) f->flags = on ? (f->flags | HTMLFORM_STORED) : (f->flags & ~HTMLFORM_STORED);
}

// A copy of src (the stored flag is not copied), or none without memory.
HTMLForm* HTMLForm_copy(const HTMLForm* src);
// Empties every text and the field list.
void HTMLForm_reset(HTMLForm* form);

// A page's forms, in order; the list owns them.
using HTMLFormList = std::vector<std::unique_ptr<HTMLForm>>;
// Form identifiers, in order of issue.
using HTMLFormIDList = std::vector<std::string>;
