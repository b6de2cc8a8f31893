/*
 * Maps field type codes to upper-case names and back, and reads a numeric attribute as a 32-bit
 * value clamped at its ends. The name table is indexed by code, so its order must follow the type
 * enum.
 */
#include "HTMLField.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace {

const char* const kTypeNames[] = {"UNKNOWN", "TEXT",     "HIDDEN", "TEXTAREA", "SUBMIT", "IMAGE",   "FILE",
                                  "BUTTON",  "RESET",    "CHECKBOX", "RADIO",  "PASSWORD", "SELECT"};
// Thirteen names, from code 0 (UNKNOWN) to 12 (SELECT).
constexpr int kTypes = sizeof kTypeNames / sizeof kTypeNames[0];

}  // namespace

const char* HTMLField_type_text(int type) {
    // Negative or too-large codes fall back to "UNKNOWN".
    return type >= 0 && type < kTypes ? kTypeNames[type] : kTypeNames[0];
}

const char* HTMLField_type_name(const HTMLField* field) {
    return HTMLField_type_text(field ? field->type : HTMLFIELD_UNKNOWN);
}

int HTMLField_type_code(const char* text) {
    if (!text || !*text) return HTMLFIELD_UNKNOWN;
    // An option is learned as a field of its select list, so it takes the SELECT code.
    if (strcasecmp(text, "option") == 0) return HTMLFIELD_SELECT;
    for (int i = 1; i < kTypes; ++i)
        if (strcasecmp(text, kTypeNames[i]) == 0) return i;
    return HTMLFIELD_UNKNOWN;
}

int HTMLField_type_from_name(HTMLField* field, const char* text) {
    int code = HTMLField_type_code(text);
    if (field) field->type = code;
    return code;
}

int32_t HTMLField_number(const char* text) {
    if (!text) return 0;
    errno = 0;
    // Conversion stops at the first non-digit: "12px" gives 12, "abc" gives 0.
    long long n = strtoll(text, nullptr, 10);
    // "99999999999" exceeds 32 bits and gives INT32_MAX.
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}
