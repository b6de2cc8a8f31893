// One field that a learned form offers: an input, a text area, or one option
// of a select list (a select list is learned as one field per option, all
// under the list's name). Plain values, copied freely.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Field types.
enum {
    HTMLFIELD_UNKNOWN = 0,
    HTMLFIELD_TEXT = 1,
    HTMLFIELD_HIDDEN = 2,
    HTMLFIELD_TEXTAREA = 3,
    HTMLFIELD_SUBMIT = 4,
    HTMLFIELD_IMAGE = 5,
    HTMLFIELD_FILE = 6,
    HTMLFIELD_BUTTON = 7,
    HTMLFIELD_RESET = 8,
    HTMLFIELD_CHECKBOX = 9,
    HTMLFIELD_RADIO = 10,
    HTMLFIELD_PASSWORD = 11,
    HTMLFIELD_SELECT = 12,
};

// Flag bits.
enum : unsigned {
    HTMLFIELD_USED = 1u << 0,            // a submitted pair matched it (validation's own copy)
    HTMLFIELD_SCRIPT_CHANGED = 1u << 1,  // page scripts may change its value: not checked
};

struct HTMLField {
    std::optional<std::string> name;  // for an option: its select list's name
    int type = HTMLFIELD_UNKNOWN;
    int32_t maxlength = 0;  // 0: no limit
    int32_t size = 0;
    int32_t reserved = 0;
    int32_t width = 0;
    std::optional<std::string> value;  // for an option: its value or text
    unsigned flags = 0;
};

using HTMLFieldList = std::vector<HTMLField>;

// Upper-case type name ("UNKNOWN" for a missing field or a bad code).
const char* HTMLField_type_name(const HTMLField* field);
const char* HTMLField_type_text(int type);
// The type code of a type text, letters compared without regard to case
// ("option" gives SELECT); anything else gives UNKNOWN.
int HTMLField_type_code(const char* text);
// Sets the field's type from a type text. Returns the code.
int HTMLField_type_from_name(HTMLField* field, const char* text);

// The decimal number at the start of text as the standard conversion reads
// its leading digits; 0 for none. Values past 32 bits are clamped.
int32_t HTMLField_number(const char* text);

inline bool HTMLField_has_name(const HTMLField* f) { return f && f->name && !f->name->empty(); }
inline bool HTMLField_is(const HTMLField* f, int type) { return f && f->type == type; }
inline bool HTMLField_used(const HTMLField* f) { return f && (f->flags & HTMLFIELD_USED); }
inline bool HTMLField_script_changed(const HTMLField* f) { return f && (f->flags & HTMLFIELD_SCRIPT_CHANGED); }
