/*
 * Keeps a learned resource record: its canonical key, an optional generated identifier, a creation
 * time and two one-bit flags, along with the URL handling that goes with it. The identifier
 * travels in queries under a name made once from VLCommon_resourceIDKey with "&" in front. The
 * HTTPResource_stripID overloads cut that name and the identifier back off a query.
 * HTTPResource_canonicalKey rewrites a link as a browser would send it before
 * VLURL_canonicalTarget normalizes it. Accessors accept null records, and allocation failures
 * become a 0 or null result.
 */
#include "HTTPResource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CVLog.h"
#include "CVScratch.h"
#include "VLCommon.h"
#include "VLURL.h"

namespace {

const char* const kModule = "HTTPResource";


// "&" and the generated key of "resourceID", made once for the process.
const std::string& id_name() {
    // The lambda runs once per process. When no key can be made the name stays empty, which
    // HTTPResource_init reports as a failure.
    static const std::string name = [] {
        const char* key = VLCommon_resourceIDKey();
        return key ? std::string("&") + key : std::string();
    }();
    return name;
}


// Whether a browser sends c as it stands in a path (inPath) or a query.
bool sent_as_is(unsigned char c, bool inPath) {
    // Printable ASCII passes unencoded except the space, quote, < and >. A path also encodes the
    // backquote and braces, and a query also encodes the apostrophe.
    return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' &&
           (inPath ? (c != '`' && c != '{' && c != '}') : c != '\'');
}

// Percent-encodes what a browser encodes in a path (inPath) or a query of an
// http URL, and drops tabs and line breaks, which browsers remove from URLs.
void append_as_browser_sends(std::string& out, unsigned char c, bool inPath) {
    static const char digits[] = "0123456789ABCDEF";
    // Bytes for which VLCommon_urlInnerByte holds are dropped instead of encoded.
    if (VLCommon_urlInnerByte(static_cast<char>(c))) return;
    if (sent_as_is(c, inPath)) {
        out += static_cast<char>(c);
        return;
    }
    // The high nibble comes first. Example: a space (0x20) becomes "%20" and byte 0xE9 becomes
    // "%E9".
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

}  // namespace

int HTTPResource_init() {
    bool named = false;
    try {
        named = !id_name().empty();
    } catch (const std::bad_alloc&) {
    }
    if (!named) {
        CVLog_error(kModule, "init", "id att name failed");
        return -10;
    }
    return 0;
}

void HTTPResource_fini() {}

const char* HTTPResource_idName() {
    try {
        return id_name().c_str();
    } catch (const std::bad_alloc&) {
        // On allocation failure the empty name makes both HTTPResource_stripID overloads find
        // nothing.
        return "";
    }
}

char* HTTPResource_generate_id() { return generate_id(0); }

// A record is returned only with an identifier, and its created time in seconds is set after it.
HTTPResource* HTTPResource_new() {
    HTTPResource* r = new (std::nothrow) HTTPResource();
    if (!r) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    char* id = HTTPResource_generate_id();
    if (!id || !HTTPResource_setID(r, id)) {
        free(id);
        delete r;
        return nullptr;
    }
    free(id);
    r->created = static_cast<int64_t>(time(nullptr));
    return r;
}

void HTTPResource_delete(HTTPResource* r) { delete r; }

void HTTPResource_reset(HTTPResource* r) {
    if (!r) return;
    // shrink_to_fit gives back the key's storage; created is left as it was.
    r->key.clear();
    r->key.shrink_to_fit();
    r->ID.clear();
    r->hasID = false;
    r->kind = 0;
    r->hff = 0;
}

int HTTPResource_setKey(HTTPResource* r, const char* text) {
    if (!r || !text) return 0;
    try {
        r->key.assign(text);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "setKey", "allocation error");
        return 0;
    }
    return 1;
}

const char* HTTPResource_key(const HTTPResource* r) { return r ? r->key.c_str() : nullptr; }

int HTTPResource_setID(HTTPResource* r, const char* text) {
    if (!r) return 0;
    // A null text removes the identifier and still counts as success.
    if (!text) {
        r->ID.clear();
        r->hasID = false;
        return 1;
    }
    try {
        r->ID.assign(text);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "setID", "allocation error");
        return 0;
    }
    r->hasID = true;
    return 1;
}

const char* HTTPResource_ID(const HTTPResource* r) { return r && r->hasID ? r->ID.c_str() : nullptr; }

void HTTPResource_setFlag(HTTPResource* r, int bit) {
    // Both flags are stored as 0 or 1, whatever nonzero value is passed.
    if (r) r->kind = bit ? 1 : 0;
}

int HTTPResource_getFlag(const HTTPResource* r) { return r ? r->kind : 0; }

int HTTPResource_getHff(const HTTPResource* r) { return r ? r->hff : 0; }

void HTTPResource_setHff(HTTPResource* r, int bit) {
    if (r) r->hff = bit ? 1 : 0;
}

int64_t HTTPResource_created(const HTTPResource* r) { return r ? r->created : 0; }

void HTTPResource_setCreated(HTTPResource* r, int64_t t) {
    if (r) r->created = t;
}

HTTPResource* HTTPResource_copy(HTTPResource* target, const HTTPResource* source) {
    if (!target || !source) return nullptr;
    // Self-copy returns early. The flags and time are copied only after both strings were
    // assigned.
    if (target == source) return target;
    try {
        target->key = source->key;
        target->ID = source->ID;
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "copy", "allocation error");
        return nullptr;
    }
    target->hasID = source->hasID;
    target->created = source->created;
    target->kind = source->kind;
    target->hff = source->hff;
    return target;
}

const char* HTTPResource_stripID(char* query) {
    if (!query || !*query) return nullptr;
    const char* name = HTTPResource_idName();
    if (!*name) return nullptr;
    // The search starts after the first character, so a name at the very start is not taken.
    // Example, were the name "&k=": "?a=1&k=abc" is cut in place to "?a=1" and "abc" is returned.
    char* at = strstr(query + 1, name);
    if (!at) return nullptr;
    *at = '\0';
    return at + strlen(name);
}

int HTTPResource_stripID(std::string& query, std::string* id) {
    if (query.empty()) return 0;
    const char* name = HTTPResource_idName();
    if (!*name) return 0;
    // Same search as the char* form. The identifier is copied before the query is shortened, so a
    // failed copy leaves the query untouched.
    size_t at = query.find(name, 1);
    if (at == std::string::npos) return 0;
    try {
        if (id) id->assign(query, at + strlen(name), std::string::npos);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    query.resize(at);
    return 1;
}

int HTTPResource_canonicalKey(const char* target, std::string* key) {
    if (!target || !key) return 0;
    // Every learned link comes through here: the working texts keep their
    // storage from one call to the next (a rare huge one is let go).
    thread_local std::string sent;
    thread_local std::string canonical;
    CVScratchTrim trim(sent, canonical);
    try {
        sent.clear();
        sent.reserve(strlen(target) + 1);
        // A target without a leading slash gets one, and the key drops it again with the first
        // character.
        if (*target != '/') sent += '/';
        bool inPath = true;
        for (const char* p = target; *p;) {
            // From the first '?' on, the rest counts as query, including any later '?' characters.
            if (*p == '?') inPath = false;
            // Runs sent as they stand go in at once.
            const char* run = p;
            while (*run && *run != '?' && sent_as_is(static_cast<unsigned char>(*run), inPath)) ++run;
            if (run != p) {
                sent.append(p, static_cast<size_t>(run - p));
                p = run;
                continue;
            }
            append_as_browser_sends(sent, static_cast<unsigned char>(*p), inPath);
            ++p;
        }
        if (!VLURL_canonicalTarget(sent.data(), sent.size(), &canonical, nullptr)) return 0;
        // The key is the canonical text without its first character, and it is refused when longer
        // than HTTPRESOURCE_MAX_KEY.
        if (canonical.size() - 1 > HTTPRESOURCE_MAX_KEY) return 0;
        key->assign(canonical, 1, std::string::npos);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "canonicalKey", "allocation error");
        return 0;
    }
    return 1;
}
