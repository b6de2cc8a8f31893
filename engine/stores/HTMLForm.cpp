/*
 * Creates, copies and resets learned forms, gives each one a fresh random identifier, and converts
 * method names to codes and back. HTMLForm_init only checks that the identifier field's name can
 * be obtained. HTMLForm_new logs and returns null when either memory or the random generator
 * fails. A copy has its stored flag cleared, so it never claims to be the record held in the
 * store.
 */
#include "HTMLForm.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <strings.h>

#include "CVHex.h"
#include "CVLog.h"
#include "VLCommon.h"
#include "VLRandom.h"

namespace {

const char* const kModule = "HTMLForm";

}  // namespace

int HTMLForm_init() {
    if (!VLCommon_formIDKey()) {
        CVLog_error(kModule, "init", "att name failed");
        return -10;
    }
    return 0;
}

void HTMLForm_release() {}

std::string HTMLForm_generate_id() {
    unsigned char bytes[16];
    // 16 random bytes become 32 lower-case hexadecimal digits.
    if (VLRandom_bytes(bytes, sizeof bytes) != 1) {
        CVLog_error(kModule, "generate_id", "random generator failed");
        // The empty string signals failure to HTMLForm_new.
        return {};
    }
    return CVHex_lowerText(bytes, sizeof bytes);
}

const char* HTMLForm_get_id_name() { return VLCommon_formIDKey(); }

HTMLForm* HTMLForm_new() {
    HTMLForm* form = new (std::nothrow) HTMLForm();
    if (!form) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    try {
        form->id = HTMLForm_generate_id();
    } catch (const std::bad_alloc&) {
    }
    if (form->id.empty()) {
        CVLog_error(kModule, "new", "allocation error");
        delete form;
        return nullptr;
    }
    form->created = static_cast<int64_t>(time(nullptr));
    return form;
}

void HTMLForm_delete(HTMLForm* form) { delete form; }

int HTMLForm_addField(HTMLForm* form, const HTMLField& field) {
    if (!form) return 0;
    try {
        // The field is copied; the caller keeps its own.
        form->fields.push_back(field);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

const char* HTMLForm_method_name(int method) {
    return method == HTMLFORM_POST ? "POST" : method == HTMLFORM_GET ? "GET" : "UNKNOWN";
}

int HTMLForm_method_code(const char* name) {
    if (!name) return HTMLFORM_UNKNOWN;
    if (strcasecmp(name, "post") == 0) return HTMLFORM_POST;
    if (strcasecmp(name, "get") == 0) return HTMLFORM_GET;
    return HTMLFORM_UNKNOWN;
}

int HTMLForm_set_method(HTMLForm* form, const char* text) {
    int code = HTMLForm_method_code(text);
    // An unrecognised method such as "PUT" leaves the form unchanged and returns 0.
    if (!form || code == HTMLFORM_UNKNOWN) return 0;
    form->method = code;
    return 1;
}

HTMLForm* HTMLForm_copy(const HTMLForm* src) {
    if (!src) return nullptr;
    try {
        HTMLForm* copy = new HTMLForm(*src);
        // The copy is not the stored record, even when the source is.
        copy->flags &= ~HTMLFORM_STORED;
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void HTMLForm_reset(HTMLForm* form) {
    if (!form) return;
    *form = HTMLForm();
}
