/*
 * Keeps the name and value of one pair in std::string fields, each with a flag, so an unset field
 * reads as none while an empty one reads as an empty string. The setters copy through store, which
 * sets the flag only once the copy succeeds. The getters return the stored buffer.
 */
#include "HTMLAtt.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "CVLog.h"

namespace {

// When the copy throws, the flag is never set, so a failed first set leaves the field unset.
const char* store(std::string& field, bool& has, const char* text, size_t n, const char* function) {
    try {
        field.assign(text, n);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "HTMLAtt", function, "allocation error");
        return nullptr;
    }
    has = true;
    return field.c_str();
}

}  // namespace

HTMLAtt* HTMLAtt_new() {
    HTMLAtt* att = new (std::nothrow) HTMLAtt();
    if (!att) CVLog_osError(__LINE__, ENOMEM, "HTMLAtt", "new", "allocation error");
    return att;
}

void HTMLAtt_delete(HTMLAtt* att) { delete att; }

const char* HTMLAtt_setName(HTMLAtt* att, const char* text) {
    if (!att || !text) return nullptr;
    return store(att->name, att->hasName, text, strlen(text), "setName");
}

const char* HTMLAtt_setValue(HTMLAtt* att, const char* text) {
    if (!att || !text) return nullptr;
    return store(att->value, att->hasValue, text, strlen(text), "setValue");
}

const char* HTMLAtt_setValueN(HTMLAtt* att, const char* text, size_t n) {
    if (!att || !text) return nullptr;
    // Takes n bytes as given, zero bytes included; getValue returns c_str, so a reader of C
    // strings stops at the first zero.
    return store(att->value, att->hasValue, text, n, "setValue");
}

const char* HTMLAtt_getName(const HTMLAtt* att) { return att && att->hasName ? att->name.c_str() : nullptr; }

const char* HTMLAtt_getValue(const HTMLAtt* att) { return att && att->hasValue ? att->value.c_str() : nullptr; }
