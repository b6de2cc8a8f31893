#include "HTTPCookieTree.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "CVLog.h"
#include "HTTPCookie.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStore.h"

namespace {

constexpr const char* kModule = "HTTPCookieTree";

// Version 1 files hold their fields as plain text; version 2 escapes them
// and keeps when the set was last stored; version 3 adds the client.
const int kFileVersion = 3;
// Identifiers are far shorter; a Cookie line never names a longer one.
const size_t kMaxID = 81;
// A field line holds at most a Set-Cookie text, each byte of which may be
// written as four characters.
const size_t kMaxLine = 4 * 16384 + 64;

// ---- the record as the store sees it ----

void free_record(void* record) { HTTPCookie_delete(static_cast<HTTPCookie*>(record)); }

const char* key_of(const void* record) { return static_cast<const HTTPCookie*>(record)->ID.c_str(); }

void append_field(std::string* out, const std::optional<std::string>& text) {
    if (text) VLStore_appendEscaped(out, *text);
    out->push_back('\n');
}

// Lines: identifier, "created offered client", the number of fields, then six lines
// per field: name, value, path, domain, expires (an absent text as an empty
// line) and the secure flag (-1 or 0). Which cookies a page set is not kept:
// after a restart every value is compared.
bool write_record(const void* record, int64_t offered, std::string* out) {
    const HTTPCookie* set = static_cast<const HTTPCookie*>(record);
    VLStore_appendEscaped(out, set->ID);
    char line[96];
    snprintf(line, sizeof line, "\n%" PRId64 " %" PRId64 " %" PRIu64 "\n%zu\n", set->created, offered, set->owner,
             set->fields.items.size());
    out->append(line);
    for (const auto& f : set->fields.items) {
        append_field(out, f->name);
        append_field(out, f->value);
        append_field(out, f->path);
        append_field(out, f->domain);
        VLStore_appendEscaped(out, f->expires);
        out->append(f->secure ? "\n-1\n" : "\n0\n");
    }
    return true;
}

// One text line of a field: plain in version 1, escaped after.
bool read_text(VLStoreLines* in, int version, std::string* text, const char** why) {
    std::string line;
    int got = VLStoreLines_next(in, &line);
    if (got != 1) {
        *why = got == -2 ? "too long" : "set cut short";
        return false;
    }
    if (version == 1) {
        *text = std::move(line);
        return true;
    }
    if (!VLStore_unescape(line, text)) {
        *why = "bad escape";
        return false;
    }
    return true;
}

bool valid_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxID) return false;
    for (unsigned char c : id)
        if (c <= ' ' || c == ';' || c == 0x7F) return false;
    return true;
}

int read_record(VLStoreLines* in, int version, void** record, int64_t* offered, const char** why) {
    std::string id;
    int got = VLStoreLines_next(in, &id);
    if (got == 0) return VLSTORE_READ_END;
    if (got != 1) return VLStore_damaged(why, got == -1 ? "no line end" : "too long");
    std::string idText;
    if (version == 1)
        idText = id;
    else if (!VLStore_unescape(id, &idText))
        return VLStore_damaged(why, "bad escape");
    if (!valid_id(idText)) return VLStore_damaged(why, "bad identifier");

    std::string line;
    if (VLStoreLines_next(in, &line) != 1) return VLStore_damaged(why, "set cut short");
    long long created = 0, seen = 0, owner = 0;
    std::string_view times = line;
    size_t space = times.find(' ');
    if (!VLStore_parseNumber(times.substr(0, space), &created)) return VLStore_damaged(why, "bad time");
    if (version >= 2) {
        if (space == std::string::npos) return VLStore_damaged(why, "bad time");
        times.remove_prefix(space + 1);
        space = version >= 3 ? times.find(' ') : std::string_view::npos;
        if (!VLStore_parseNumber(times.substr(0, space), &seen)) return VLStore_damaged(why, "bad time");
        if (version >= 3 && (space == std::string_view::npos || !VLStore_parseNumber(times.substr(space + 1), &owner)))
            return VLStore_damaged(why, "bad client");
        *offered = seen;
    }
    long long count = 0;
    if (VLStoreLines_next(in, &line) != 1 || !VLStore_parseNumber(line, &count) || count < 0 || count > 100000)
        return VLStore_damaged(why, "bad number of fields");

    HTTPCookie* set = new (std::nothrow) HTTPCookie;
    if (!set) return VLStore_damaged(why, "out of memory");
    set->ID = std::move(idText);
    set->created = created;
    set->owner = static_cast<uint64_t>(owner);
    std::string texts[5], secure;
    for (long long i = 0; i < count; ++i) {
        for (std::string& t : texts)
            if (!read_text(in, version, &t, why)) {
                HTTPCookie_delete(set);
                return VLSTORE_READ_DAMAGED;
            }
        long long flag = 0;
        if (VLStoreLines_next(in, &secure) != 1 || !VLStore_parseNumber(secure, &flag)) {
            HTTPCookie_delete(set);
            return VLStore_damaged(why, "bad secure flag");
        }
        auto f = std::make_unique<HTTPCookieField>();
        // An empty line is an absent text.
        std::optional<std::string>* members[] = {&f->name, &f->value, &f->path, &f->domain};
        for (int m = 0; m < 4; ++m)
            if (!texts[m].empty()) *members[m] = std::move(texts[m]);
        f->expires = texts[4].substr(0, HTTPCOOKIE_EXPIRES_MAX);
        f->secure = (flag & 1) != 0;
        set->fields.items.push_back(std::move(f));
    }
    *record = set;
    return VLSTORE_READ_RECORD;
}


size_t size_of(const void* record) {
    const HTTPCookie* set = static_cast<const HTTPCookie*>(record);
    size_t bytes = sizeof(HTTPCookie) + VLStore_heapBytes(set->ID) + set->fields.items.capacity() * sizeof(void*);
    for (const auto& f : set->fields.items)
        bytes += sizeof(HTTPCookieField) + 16 + VLStore_heapBytes(f->name) + VLStore_heapBytes(f->value) + VLStore_heapBytes(f->path) +
                 VLStore_heapBytes(f->domain) + VLStore_heapBytes(f->expires);
    return bytes;
}

uint64_t owner_of(const void* record) { return static_cast<const HTTPCookie*>(record)->owner; }

const VLStoreType kCookieType = {
    kModule,
    "sbmc.dat",
    "cookie sets",
    kFileVersion,
    1,
    kMaxID,
    kMaxLine,
    false,
    VLStore_copyInto<HTTPCookie, HTTPCookie_copy>,
    free_record,
    key_of,
    write_record,
    read_record,
    VLStore_writeCount,
    VLStore_readCount,
    size_of,
    nullptr,
    nullptr,
    owner_of,
    nullptr,
    1,
};

// Most sets kept: one per browser that was sent cookies. A client (a crawler
// that drops them, or one that asks for fresh sets on purpose) has a share
// of them: past it, its own oldest sets go, never another browser's.
const long kLimit = 200000;
const size_t kBytes = 128u << 20;
const long kOwnerLimit = 25000;
const size_t kOwnerBytes = 16u << 20;

// The store lives as long as the process, so a set learned before the
// module started (or after it ended) never meets a missing store; only its
// file comes and goes with the module.
VLStore* store() {
    static VLStore* const s = [] {
        VLStore* made = VLStore_new(&kCookieType);
        if (made) {
            VLStore_setLimit(made, kLimit);
            VLStore_setByteLimit(made, kBytes);
            VLStore_setOwnerLimits(made, kOwnerLimit, kOwnerBytes);
        }
        return made;
    }();
    return s;
}

bool g_opened = false;
unsigned g_saveInterval = 60;
// Serialises the merges, which read a set and store it back.
std::mutex g_merge;

bool drop_all(const void*, int64_t, void*) { return true; }

struct ExpireArgs {
    int64_t now;
    uint32_t age;
    void (*removed)(const HTTPCookie*);
};

bool drop_old(const void* record, int64_t, void* arg) {
    const auto* a = static_cast<const ExpireArgs*>(arg);
    const HTTPCookie* set = static_cast<const HTTPCookie*>(record);
    // A set made "after" now (the clock was set back) is of age 0.
    if (a->now - set->created <= static_cast<int64_t>(a->age)) return false;
    if (a->removed) a->removed(set);
    return true;
}

}  // namespace

int HTTPCookieTree_init() {
    VLStore* s = store();
    if (!s) {
        CVLog_error(kModule, "new", "new failed");
        return -10;
    }
    if (g_opened || !vl_properties || !VLProperties_validateCookies(vl_properties)) return 0;
    if (VLStore_open(s, g_saveInterval) != 0) {
        CVLog_error(kModule, "new", "error loading tree");
        return -10;
    }
    g_opened = true;
    return 0;
}

void HTTPCookieTree_fini() {
    VLStore* s = store();
    if (g_opened)
        VLStore_close(s);
    else
        VLStore_removeIf(s, drop_all, nullptr);
    g_opened = false;
}

int HTTPCookieTree_insert(const HTTPCookie* set) {
    if (!set || set->ID.empty()) return -10;
    std::lock_guard<std::mutex> lk(g_merge);
    VLStore* s = store();
    if (VLStore_update(s, set) == 0) return 0;
    return VLStore_insert(s, set);
}

int HTTPCookieTree_update(const HTTPCookie* set) {
    if (!set || set->ID.empty()) return -10;
    if (set->fields.items.empty()) return 0;
    const HTTPCookieField& last = *set->fields.items.back();
    std::lock_guard<std::mutex> lk(g_merge);
    VLStore* s = store();
    HTTPCookie* stored = static_cast<HTTPCookie*>(VLStore_find(s, set->ID.c_str()));
    // Gone meanwhile (expired or pushed out): the answer's set is stored whole.
    if (!stored) return VLStore_insert(s, set);
    int r = 0;
    try {
        HTTPCookieField* same = HTTPCookieFieldList_find(&stored->fields, HTTPCookieField_name(&last));
        if (same)
            *same = last;
        else
            stored->fields.items.push_back(std::make_unique<HTTPCookieField>(last));
        r = VLStore_update(s, stored);
    } catch (const std::bad_alloc&) {
        r = -10;
    }
    HTTPCookie_delete(stored);
    return r;
}

HTTPCookie* HTTPCookieTree_find(const char* ID) {
    return ID ? static_cast<HTTPCookie*>(VLStore_find(store(), ID)) : nullptr;
}

int HTTPCookieTree_remove(const HTTPCookie* set) { return set ? VLStore_remove(store(), set->ID.c_str()) : 0; }

long HTTPCookieTree_count() { return VLStore_count(store()); }

long HTTPCookieTree_expire(int64_t now, uint32_t age, void (*removed)(const HTTPCookie* set)) {
    ExpireArgs args{now, age, removed};
    return VLStore_removeIf(store(), drop_old, &args);
}

void HTTPCookieTree_setSaveInterval(unsigned seconds) { g_saveInterval = seconds; }

void HTTPCookieTree_setLimits(long sets, long ownerSets) {
    VLStore_setLimit(store(), sets > 0 ? sets : kLimit);
    VLStore_setOwnerLimits(store(), ownerSets > 0 ? ownerSets : kOwnerLimit, kOwnerBytes);
}

int HTTPCookieTree_save_tree() { return g_opened ? VLStore_save(store()) : 0; }
