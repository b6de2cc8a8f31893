#include "VLURL.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <new>

#include "CVLog.h"
#include "CVScratch.h"
#include "CVURL.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"

namespace {

const char* configured_host() {
    const char* host = vl_properties ? VLProperties_hostName(vl_properties) : nullptr;
    return (host && *host) ? host : nullptr;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int refuse(const char** reason, const char* why) {
    if (reason) *reason = why;
    return 0;
}

// Decodes the escapes of a path once, as a server that decodes it (again)
// would. Fails on an escape that gives NUL, "/" or "\", and on escaped
// bytes that are no well-formed UTF-8 (overlong forms name "." and "/" too).
bool decode_path_once(const std::string& in, std::string& out, const char** reason, const char* separatorWhy) {
    out.clear();
    out.reserve(in.size());
    bool escapedHigh = false;
    for (size_t i = 0; i < in.size(); ++i) {
        int hi = in[i] == '%' && i + 2 < in.size() ? hex_digit(in[i + 1]) : -1;
        int lo = hi >= 0 ? hex_digit(in[i + 2]) : -1;
        if (lo < 0) {
            out += in[i];
            continue;
        }
        unsigned char v = static_cast<unsigned char>(hi * 16 + lo);
        if (v == 0 || v == '/' || v == '\\') return refuse(reason, separatorWhy);
        if (v >= 0x80) escapedHigh = true;
        out += static_cast<char>(v);
        i += 2;
    }
    if (escapedHigh && !VLCommon_isUTF8(out.data(), out.size())) return refuse(reason, "invalid UTF-8 escape");
    return true;
}

// A segment that some server reads as "." or "..": plain, or carrying
// parameters after ";" ("..;x"), which such servers drop before resolving.
bool has_dot_segment(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string segment = path.substr(start, end - start);
        size_t semi = segment.find(';');
        std::string name = segment.substr(0, semi);
        if (name == "." || name == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

VLURL* VLURL_new() {
    VLURL* u = new (std::nothrow) VLURL();
    if (!u) {
        CVLog_osError(95, ENOMEM, "VLURL", "new", "allocation error");
        return nullptr;
    }
    u->parts = CVURL_new();
    u->base = nullptr;
    if (!u->parts || !VLURL_reset(u)) {
        VLURL_delete(u);
        return nullptr;
    }
    return u;
}

void VLURL_delete(VLURL* u) {
    if (!u) return;
    CVURL_delete(u->parts);
    delete u;
}

VLURL* VLURL_reset(VLURL* u) {
    if (!u || !u->parts) return nullptr;
    CVURL_clear(u->parts);
    if (const char* host = configured_host())
        if (!CVURL_setHost(u->parts, host)) return nullptr;
    if (!CVURL_setScheme(u->parts, "http:")) return nullptr;
    u->resource.clear();
    u->base = nullptr;
    return u;
}

VLURL* VLURL_setBase(VLURL* u, VLURL* base) {
    if (!u) return base;
    CVURL_setBase(u->parts, base ? base->parts : nullptr);
    u->base = base;
    return base;
}

VLURL* VLURL_base(const VLURL* u) { return u ? u->base : nullptr; }

int VLURL_parse(VLURL* u, char* text) {
    if (!u || !text) return 0;
    if (!CVURL_parse(u->parts, text)) return 0;
    try {
        u->resource = u->parts->path;
        u->resource += u->parts->query;
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "VLURL", "parse", "allocation error");
        return 0;
    }
    return 1;
}

const char* VLURL_scheme(const VLURL* u) { return u ? CVURL_scheme(u->parts) : ""; }
const char* VLURL_host(const VLURL* u) { return u ? CVURL_host(u->parts) : ""; }
const char* VLURL_portText(const VLURL* u) { return u ? CVURL_portText(u->parts) : ""; }
const char* VLURL_authority(const VLURL* u) { return u ? CVURL_authority(u->parts) : ""; }
const char* VLURL_path(const VLURL* u) { return u ? CVURL_path(u->parts) : ""; }
const char* VLURL_fragment(const VLURL* u) { return u ? CVURL_fragment(u->parts) : ""; }
const char* VLURL_fullText(const VLURL* u) { return u ? CVURL_fullText(u->parts) : ""; }
const char* VLURL_query(const VLURL* u) { return u ? CVURL_query(u->parts) : ""; }

const char* VLURL_queryText(const VLURL* u) {
    const char* q = VLURL_query(u);
    return *q == '?' ? q + 1 : q;
}

const char* VLURL_composed(const VLURL* u) { return u ? u->resource.c_str() : ""; }

const char* VLURL_composedTail(const VLURL* u) {
    const char* r = VLURL_composed(u);
    return *r ? r + 1 : r;
}

int VLURL_isLink(const char* text) {
    if (!text) return 0;
    if (text[0] == '#') return 0;
    // Most links start with none of the letters that begin these.
    const char first = static_cast<char>(text[0] | 0x20);
    if (first != 'j' && first != 'm' && first != 'c') return 1;
    static const char* const notLinks[] = {"javascript:", "mailto:", "clsid:"};
    for (const char* prefix : notLinks)
        if (strncasecmp(text, prefix, strlen(prefix)) == 0) return 0;
    return 1;
}

int VLURL_isLocal(const VLURL* u) {
    if (!u || !u->parts) return 0;
    const char* scheme = CVURL_scheme(u->parts);
    if (*scheme && strcasecmp(scheme, "http:") != 0 && strcasecmp(scheme, "https:") != 0) return 0;
    const char* host = CVURL_host(u->parts);
    if (!*host) return 1;
    const char* mine = configured_host();
    return (mine && strcasecmp(host, mine) == 0) ? 1 : 0;
}

int VLURL_canonicalTarget(const char* target, size_t length, std::string* out, const char** reason) {
    if (!target || !out) return refuse(reason, "no target");
    if (length == 0 || target[0] != '/') return refuse(reason, "not a path");

    // Control characters and NUL are never part of a request target; a "#"
    // would make the server and the checks disagree on where the path ends.
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(target[i]);
        if (c < 0x20 || c == 0x7F) return refuse(reason, "control character");
        if (c == '#') return refuse(reason, "fragment");
    }

    size_t pathEnd = 0;
    while (pathEnd < length && target[pathEnd] != '?') ++pathEnd;

    // Every link of every page and every request comes through here: the
    // working texts keep their storage from one call to the next.
    thread_local std::string path;
    thread_local std::string canonical;
    CVScratchTrim trim(path, canonical);
    try {
        path.clear();
        path.reserve(pathEnd);
        for (size_t i = 0; i < pathEnd; ++i) {
            char c = target[i];
            if (c == '\\') return refuse(reason, "backslash");
            if (c != '%') {
                size_t run = i + 1;
                while (run < pathEnd && target[run] != '%' && target[run] != '\\') ++run;
                path.append(target + i, run - i);
                i = run - 1;
                continue;
            }
            int hi = i + 2 < pathEnd ? hex_digit(target[i + 1]) : -1;
            int lo = hi >= 0 ? hex_digit(target[i + 2]) : -1;
            // A stray "%" could pair with decoded characters into a new escape.
            if (lo < 0) return refuse(reason, "invalid escape");
            unsigned char v = static_cast<unsigned char>(hi * 16 + lo);
            if (v == 0) return refuse(reason, "escaped NUL");
            // An encoded separator would be a separator to a server that
            // decodes before it resolves dot segments.
            if (v == '/' || v == '\\') return refuse(reason, "encoded separator");
            if (is_unreserved(v)) {
                path += static_cast<char>(v);
            } else {
                static const char digits[] = "0123456789ABCDEF";
                path += '%';
                path += digits[v >> 4];
                path += digits[v & 15];
            }
            i += 2;
        }
        url_remove_dot_segments(path, canonical);
        if (canonical.empty()) canonical.push_back('/');
        // Servers that decode once more, or that drop ";" parameters before
        // resolving dot segments, must not see a different path than the
        // checks here.
        std::string once, twice;
        if (memchr(canonical.data(), '%', canonical.size()) || memchr(canonical.data(), ';', canonical.size())) {
            if (!decode_path_once(canonical, once, reason, "encoded separator")) return 0;
            if (has_dot_segment(once)) return refuse(reason, "dot segment with parameters");
            if (!decode_path_once(once, twice, reason, "double-encoded separator")) return 0;
            if (has_dot_segment(twice)) return refuse(reason, "double-encoded dot segment");
        }
        // target may lie in *out: it is read in full before *out changes.
        canonical.append(target + pathEnd, length - pathEnd);
        out->assign(canonical);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "VLURL", "canonicalTarget", "allocation error");
        return refuse(reason, "no memory");
    }
    return 1;
}
