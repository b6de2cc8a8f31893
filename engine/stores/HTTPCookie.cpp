/*
 * Parses Set-Cookie texts into cookie fields and keeps them in a set under a generated identifier,
 * with C-style accessors that accept null pointers. HTTPCookie_add_set_cookie decides whether a
 * text came from a header line or from the page. HTTPCookie_addCookieText then splits off the name
 * and value and passes each later segment to apply_attribute. A set's list owns its fields through
 * unique_ptr, so deleting or resetting the set frees them. Allocation failures are caught and
 * returned as a null result or -10 instead of escaping as exceptions.
 */
#include "HTTPCookie.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "CVLog.h"
#include "VLStore.h"
#include "VLCommon.h"

namespace {

constexpr const char* kModule = "HTTPCookie";

// Only space and tab count as blanks, so a line break or other whitespace stays part of the text.
bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) { return HTTPCookie_trim(s); }

// The length check comes first, so a longer segment such as "securex" never matches "secure".
bool iequals(std::string_view a, const char* b) {
    size_t n = strlen(b);
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// A null text makes the member absent, which the getters report as a null pointer rather than an
// empty string.
void set_opt(std::optional<std::string>& member, const char* text) {
    if (text)
        member = text;
    else
        member.reset();
}

const char* get_opt(const std::optional<std::string>& member) { return member ? member->c_str() : nullptr; }

// Applies one attribute segment ("name=value" or a bare word) to the field.
void apply_attribute(HTTPCookieField* f, std::string_view segment) {
    // With no "=", eq is npos, so substr takes the whole segment as the name and the value stays
    // empty.
    size_t eq = segment.find('=');
    std::string_view name = trim(segment.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(segment.substr(eq + 1));
    // Secure is tested before the bare-word check, so both "Secure" and "Secure=anything" set the
    // flag.
    if (iequals(name, "secure")) {
        f->secure = true;
    } else if (eq == std::string_view::npos) {
        return;  // HttpOnly, Partitioned and the like
    } else if (iequals(name, "path")) {
        f->path = std::string(value);
    } else if (iequals(name, "domain")) {
        f->domain = std::string(value);
    } else if (iequals(name, "expires")) {
        // A repeated Path, Domain or Expires attribute overwrites the earlier one, and expires is
        // cut to HTTPCOOKIE_EXPIRES_MAX characters.
        f->expires = std::string(value.substr(0, HTTPCOOKIE_EXPIRES_MAX));
    }
    // Max-Age, SameSite and any other attribute do not change what the
    // browser sends back.
}

}  // namespace

std::string_view HTTPCookie_trim(std::string_view s) {
    while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
    return s;
}

// Returns -10 only when VLCommon_cookieIDKey gives no name, since nothing else needs setting up.
int HTTPCookie_init() { return HTTPCookie_idName() ? 0 : -10; }
void HTTPCookie_fini() {}

const char* HTTPCookie_idName() { return VLCommon_cookieIDKey(); }

char* HTTPCookie_generate_id() { return generate_id(0); }

// The identifier from generate_id must be released with free(), so it is freed on both paths after
// HTTPCookie_setID has copied it.
HTTPCookie* HTTPCookie_new() {
    HTTPCookie* set = new (std::nothrow) HTTPCookie;
    if (!set) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    char* id = HTTPCookie_generate_id();
    if (!id || !HTTPCookie_setID(set, id)) {
        free(id);
        delete set;
        CVLog_error(kModule, "new", "new failed");
        return nullptr;
    }
    free(id);
    // created is set only after the identifier succeeded; it is in seconds, and the cleanup age is
    // measured from it.
    set->created = static_cast<int64_t>(time(nullptr));
    return set;
}

void HTTPCookie_delete(HTTPCookie* set) { delete set; }

void HTTPCookie_reset(HTTPCookie* set) {
    if (!set) return;
    // Clearing the vector destroys each unique_ptr and so frees every field.
    set->fields.items.clear();
    set->ID.clear();
    set->created = 0;
    set->owner = 0;
}

// target's own fields are kept and deep copies of source's are appended. If allocation fails
// partway, target may already hold some of the copies.
HTTPCookie* HTTPCookie_copy(HTTPCookie* target, const HTTPCookie* source) {
    if (!target || !source) return nullptr;
    try {
        target->ID = source->ID;
        target->created = source->created;
        target->owner = source->owner;
        for (const auto& f : source->fields.items)
            target->fields.items.push_back(std::make_unique<HTTPCookieField>(*f));
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "copy_field_list", "allocation error");
        return nullptr;
    }
    return target;
}

int64_t HTTPCookie_getCreated(const HTTPCookie* set) { return set ? set->created : 0; }

void HTTPCookie_setOwner(HTTPCookie* set, const char* clientAddress) {
    if (set) set->owner = VLStore_ownerOf(clientAddress);
}
void HTTPCookie_setCreated(HTTPCookie* set, int64_t t) {
    if (set) set->created = t;
}
// The pointer stays valid only until the identifier is changed or the set is freed.
const char* HTTPCookie_ID(const HTTPCookie* set) { return set ? set->ID.c_str() : nullptr; }

int HTTPCookie_setID(HTTPCookie* set, const char* text) {
    if (!set || !text) return 0;
    try {
        set->ID = text;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int HTTPCookie_addCookieText(HTTPCookie* set, std::string_view text, bool pageSet) {
    if (!set) return -10;
    try {
        auto f = std::make_unique<HTTPCookieField>();
        // Example: "a = b ; Path=/x; Secure" gives name "a" and value "b", then the loop applies "
        // Path=/x" and " Secure".
        size_t semi = text.find(';');
        std::string_view pair = text.substr(0, semi);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos) {
            // A first segment without "=" is a value without a name.
            f->name = std::string();
            f->value = std::string(trim(pair));
        } else {
            f->name = std::string(trim(pair.substr(0, eq)));
            f->value = std::string(trim(pair.substr(eq + 1)));
        }
        // Each pass drops the text up to and including the semicolon just found. A trailing ";"
        // yields an empty segment, which apply_attribute ignores.
        while (semi != std::string_view::npos) {
            text.remove_prefix(semi + 1);
            semi = text.find(';');
            apply_attribute(f.get(), text.substr(0, semi));
        }
        // The field joins the set only once fully parsed, so a failed allocation leaves the set
        // unchanged.
        f->pageSet = pageSet;
        set->fields.items.push_back(std::move(f));
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "add_set_cookie", "allocation error");
        return -10;
    }
    return 0;
}

int HTTPCookie_add_set_cookie(HTTPCookie* set, const char* text) {
    if (!set || !text) return -10;
    std::string_view t(text);
    static constexpr std::string_view kHeader = "set-cookie";
    bool header = false;
    // Example: "Set-Cookie : a=b" counts as a header line, because blanks may come before the
    // colon. "Set-Cookies: a=b" has no colon right after the name, so the whole text is read as a
    // page-set cookie.
    if (t.size() >= kHeader.size() && strncasecmp(t.data(), kHeader.data(), kHeader.size()) == 0) {
        std::string_view rest = t.substr(kHeader.size());
        while (!rest.empty() && is_ows(rest.front())) rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == ':') {
            t = rest.substr(1);
            header = true;
        }
    }
    // Blanks after the colon are removed later, when the name is trimmed.
    return HTTPCookie_addCookieText(set, t, !header);
}

// ---- fields ----

HTTPCookieField* HTTPCookieField_new() {
    HTTPCookieField* f = new (std::nothrow) HTTPCookieField;
    if (!f) CVLog_osError(__LINE__, ENOMEM, "HTTPCookieField", "new", "allocation error");
    return f;
}

void HTTPCookieField_delete(HTTPCookieField* f) { delete f; }

HTTPCookieField* HTTPCookieField_copy(HTTPCookieField* target, const HTTPCookieField* source) {
    if (!target || !source) return nullptr;
    // Every member is copied, including matched and pageSet.
    try {
        *target = *source;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return target;
}

void HTTPCookieField_setName(HTTPCookieField* f, const char* text) {
    if (f) set_opt(f->name, text);
}
const char* HTTPCookieField_name(const HTTPCookieField* f) { return f ? get_opt(f->name) : nullptr; }
void HTTPCookieField_setValue(HTTPCookieField* f, const char* text) {
    if (f) set_opt(f->value, text);
}
const char* HTTPCookieField_value(const HTTPCookieField* f) { return f ? get_opt(f->value) : nullptr; }
void HTTPCookieField_setPath(HTTPCookieField* f, const char* text) {
    if (f) set_opt(f->path, text);
}
const char* HTTPCookieField_path(const HTTPCookieField* f) { return f ? get_opt(f->path) : nullptr; }
void HTTPCookieField_setDomain(HTTPCookieField* f, const char* text) {
    if (f) set_opt(f->domain, text);
}
const char* HTTPCookieField_domain(const HTTPCookieField* f) { return f ? get_opt(f->domain) : nullptr; }
void HTTPCookieField_setExpires(HTTPCookieField* f, const char* text) {
    // Because expires is a plain string, a null text stores an empty expires, not an absent one.
    if (f) f->expires = std::string(text ? text : "").substr(0, HTTPCOOKIE_EXPIRES_MAX);
}
const char* HTTPCookieField_expires(const HTTPCookieField* f) { return f ? f->expires.c_str() : nullptr; }
void HTTPCookieField_setSecure(HTTPCookieField* f, int on) {
    if (f) f->secure = on != 0;
}
// Secure reads as -1, while the other flag getters give 1.
int HTTPCookieField_secure(const HTTPCookieField* f) { return f && f->secure ? -1 : 0; }
void HTTPCookieField_setMatched(HTTPCookieField* f, int on) {
    if (f) f->matched = on != 0;
}
int HTTPCookieField_matched(const HTTPCookieField* f) { return f && f->matched ? 1 : 0; }
void HTTPCookieField_setPageSet(HTTPCookieField* f, int on) {
    if (f) f->pageSet = on != 0;
}
int HTTPCookieField_pageSet(const HTTPCookieField* f) { return f && f->pageSet ? 1 : 0; }

// ---- field lists ----

HTTPCookieFieldList* HTTPCookieFieldList_new() {
    HTTPCookieFieldList* l = new (std::nothrow) HTTPCookieFieldList;
    if (!l) CVLog_osError(__LINE__, ENOMEM, "HTTPCookieFieldList", "new", "allocation error");
    return l;
}

void HTTPCookieFieldList_delete(HTTPCookieFieldList* l) { delete l; }

void HTTPCookieFieldList_clear(HTTPCookieFieldList* l) {
    if (l) l->items.clear();
}

// When both pointers are given, the caller no longer owns f: if the append cannot allocate, f is
// deleted here.
int HTTPCookieFieldList_add(HTTPCookieFieldList* l, HTTPCookieField* f) {
    if (!l || !f) return 0;
    try {
        l->items.emplace_back(f);
    } catch (const std::bad_alloc&) {
        delete f;
        return 0;
    }
    return 1;
}

HTTPCookieField* HTTPCookieFieldList_find(const HTTPCookieFieldList* l, const char* name) {
    // A null or empty name finds nothing, and fields with an empty or absent name are skipped. The
    // comparison is case-sensitive.
    if (!l || !name || !*name) return nullptr;
    for (const auto& f : l->items)
        if (f->name && !f->name->empty() && *f->name == name) return f.get();
    return nullptr;
}
