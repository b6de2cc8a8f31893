/*
 * Splits a URL text into scheme, authority, host, port text, path, query and fragment. It can
 * resolve a relative reference against a base record that the caller owns. CVURL_parse rewrites
 * backslashes in the caller's buffer, cuts the text into parts and then takes one of three routes.
 * Opaque schemes keep their path as written, references with "//" take their own host, and all
 * others inherit scheme and host from the base and merge paths. Each route ends by rebuilding
 * fullText from the stored parts.
 */
#include "CVURL.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <new>

#include "CVLog.h"

namespace {

// A null record reads as an empty text rather than nullptr.
const char* text_of(const CVURL* u, std::string CVURL::*field) { return u ? (u->*field).c_str() : ""; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the scheme at the start of text, colon included, or 0.
size_t scheme_length(const char* text) {
    if (!is_alpha(text[0])) return 0;
    size_t i = 1;
    while (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.') ++i;
    // "mailto:x" gives 7 and "C:\dir" gives 2. "a b:" gives 0 because the space ends the scheme,
    // and "1x:" gives 0 because a scheme must start with a letter.
    return text[i] == ':' ? i + 1 : 0;
}

bool is_web_scheme(const std::string& scheme) {
    // The compare includes the colon and ignores case, so "HTTPS:" also counts.
    return strcasecmp(scheme.c_str(), "http:") == 0 || strcasecmp(scheme.c_str(), "https:") == 0;
}

// Host and port of an authority: user information before the last "@" is not
// part of the host, and the port colon comes after any IPv6 brackets.
void split_authority(const std::string& authority, std::string& host, std::string& port) {
    size_t at = authority.rfind('@');
    // For example, "user:pw@[::1]:8080" gives host "[::1]" and port "8080", with the brackets kept
    // in the host.
    std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
    size_t from = 0;
    if (!hostPort.empty() && hostPort[0] == '[') {
        size_t close = hostPort.find(']');
        // With no closing bracket, the whole text becomes the host and no port is split off.
        from = close == std::string::npos ? hostPort.size() : close;
    }
    size_t colon = hostPort.find(':', from);
    if (colon == std::string::npos) {
        host = hostPort;
        port.clear();
    } else {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
    }
}

void build_full_text(CVURL* u, bool opaque) {
    std::string& f = u->fullText;
    f.clear();
    // An opaque URL is its scheme followed directly by its path, as in "mailto:x". Otherwise the
    // scheme and "//" are written only when both a scheme and an authority are present.
    if (opaque) {
        f += u->scheme;
    } else if (!u->scheme.empty() && !u->authority.empty()) {
        f += u->scheme;
        f += "//";
    }
    f += u->authority;
    f += u->path;
    f += u->query;
    f += u->fragment;
}

}  // namespace

CVURL* CVURL_new() {
    CVURL* u = new (std::nothrow) CVURL();
    if (!u) {
        CVLog_osError(84, ENOMEM, "CVURL", "new", "allocation error");
        return nullptr;
    }
    u->base = nullptr;
    return u;
}

void CVURL_delete(CVURL* u) { delete u; }

void CVURL_clear(CVURL* u) {
    if (!u) return;
    u->scheme.clear();
    u->host.clear();
    u->portText.clear();
    u->authority.clear();
    u->path.clear();
    u->fragment.clear();
    u->fullText.clear();
    u->query.clear();
    u->base = nullptr;
}

const char* CVURL_scheme(const CVURL* u) { return text_of(u, &CVURL::scheme); }
const char* CVURL_host(const CVURL* u) { return text_of(u, &CVURL::host); }
const char* CVURL_portText(const CVURL* u) { return text_of(u, &CVURL::portText); }
const char* CVURL_authority(const CVURL* u) { return text_of(u, &CVURL::authority); }
const char* CVURL_path(const CVURL* u) { return text_of(u, &CVURL::path); }
const char* CVURL_fragment(const CVURL* u) { return text_of(u, &CVURL::fragment); }
const char* CVURL_fullText(const CVURL* u) { return text_of(u, &CVURL::fullText); }
const char* CVURL_query(const CVURL* u) { return text_of(u, &CVURL::query); }

const char* CVURL_setScheme(CVURL* u, const char* scheme) {
    if (!u || !scheme) return nullptr;
    try {
        u->scheme = scheme;
        // Stores the scheme with the colon the parser keeps, so "http" and "http:" end up alike.
        // An empty text becomes ":".
        if (u->scheme.empty() || u->scheme.back() != ':') u->scheme += ':';
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "CVURL", "setScheme", "allocation error");
        return nullptr;
    }
    return u->scheme.c_str();
}

const char* CVURL_setHost(CVURL* u, const char* host) {
    if (!u || !host) return nullptr;
    try {
        u->host = host;
        // The authority is reset to the bare host, so setting a host drops any earlier port.
        u->authority = host;
        u->portText.clear();
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "CVURL", "setHost", "allocation error");
        return nullptr;
    }
    return u->host.c_str();
}

CVURL* CVURL_setBase(CVURL* u, CVURL* base) {
    // Only the pointer is stored, so base must stay alive for every parse of u that reads it.
    if (u) u->base = base;
    return base;
}

int url_inherit_base(CVURL* u) {
    // With no base there is nothing to take, which counts as success.
    if (!u || !u->base) return 1;
    const CVURL* b = u->base;
    try {
        // A part is taken only where the base has one, so an empty base scheme or host leaves u's
        // own value in place.
        if (!b->scheme.empty()) u->scheme = b->scheme;
        if (!b->host.empty()) {
            // Host and port travel together, so the authority keeps the port.
            u->host = b->host;
            u->portText = b->portText;
            u->authority = b->authority.empty() ? b->host : b->authority;
        }
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "CVURL", "inherit_base", "allocation error");
        return 0;
    }
    return 1;
}

char* url_find_query(char* text) { return text ? strchr(text, '?') : nullptr; }
const char* url_find_query(const char* text) { return text ? strchr(text, '?') : nullptr; }

// Rewrites backslashes across the whole text, query included, unlike the rewrite in CVURL_parse.
char* url_forward_slashes(char* text) {
    if (!text) return nullptr;
    for (char* p = text; *p; ++p)
        if (*p == '\\') *p = '/';
    return text;
}

void url_remove_dot_segments(std::string_view in, std::string& out) {
    out.clear();
    // A path with no segment that starts with "." has nothing to remove.
    if ((in.empty() || in[0] != '.') && in.find("/.") == std::string_view::npos) {
        out.assign(in);
        return;
    }
    out.reserve(in.size());
    // Cuts out from the last "/" onwards, or empties out when it has none, so "/a/b" becomes "/a".
    auto drop_last_segment = [&out]() {
        size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    size_t i = 0;  // start of what is left of the input
    const size_t n = in.size();
    // "/a/b/../c/./d" appends "/a" and "/b", then "/../" drops "/b", then "/c" is appended, "/./"
    // is skipped and "/d" is appended, giving "/a/c/d".
    while (i < n) {
        const std::string_view s = in.substr(i);
        // Leading "../" and "./" are dropped, so a path cannot climb above where it starts.
        if (s.starts_with("../")) {
            i += 3;
        } else if (s.starts_with("./")) {
            i += 2;
        } else if (s.starts_with("/./")) {
            i += 2;  // leaves "/"
        } else if (s == "/.") {
            out += '/';
            i = n;
        } else if (s.starts_with("/../")) {
            i += 3;
            drop_last_segment();
        } else if (s == "/..") {
            // A trailing "/.." drops a segment and ends with "/", so "/a/b/.." gives "/a/".
            drop_last_segment();
            out += '/';
            i = n;
        } else if (s == "." || s == "..") {
            i = n;
        } else {
            // An ordinary segment runs from its own "/" to the next one. Searching from i + 1
            // skips the slash that starts it.
            size_t end = in.find('/', i + 1);
            if (end == std::string_view::npos) end = n;
            out.append(in, i, end - i);
            i = end;
        }
    }
}

std::string url_remove_dot_segments(const std::string& path) {
    std::string out;
    url_remove_dot_segments(path, out);
    return out;
}

int CVURL_parse(CVURL* u, char* text) {
    if (!u || !text) return 0;
    try {
        // Browsers read backslashes as slashes up to the query.
        char* end = text + strcspn(text, "?#");
        // This changes the caller's buffer in place and stops at the first "?" or "#", so
        // backslashes in a query or fragment stay.
        for (char* p = text; p < end; ++p)
            if (*p == '\\') *p = '/';

        const CVURL* base = u->base;
        const char* rest = text;
        std::string scheme;
        size_t sl = scheme_length(text);
        if (sl > 0) {
            scheme.assign(text, sl);
            rest = text + sl;
        }
        // "//" marks an authority only directly after the scheme, or at the very start when there
        // is no scheme.
        const bool hasAuthority = strncmp(rest, "//", 2) == 0;

        // "http:page.htm" is a relative reference; any other scheme without an
        // authority ("mailto:", "about:") names something that is not a place
        // on a web server: it keeps its text and gets no host.
        bool opaque = false;
        if (!scheme.empty() && !hasAuthority) {
            // Dropping the web scheme makes the reference take the base's scheme through
            // url_inherit_base below.
            if (is_web_scheme(scheme))
                scheme.clear();
            else
                opaque = true;
        }

        std::string authority;
        if (hasAuthority) {
            rest += 2;
            // The authority ends at the first "/", "?" or "#". For example, "//h:81/p?q" gives
            // "h:81" and leaves "/p?q".
            size_t n = strcspn(rest, "/?#");
            authority.assign(rest, n);
            rest += n;
        }
        size_t pathLength = strcspn(rest, "?#");
        std::string refPath(rest, pathLength);
        rest += pathLength;
        // The query keeps its "?" and the fragment its "#", so build_full_text joins the parts
        // without adding separators.
        bool hasQuery = *rest == '?';
        std::string query;
        if (hasQuery) {
            size_t n = strcspn(rest, "#");
            query.assign(rest, n);
            rest += n;
        }
        std::string fragment(rest);

        if (opaque) {
            u->scheme = scheme;
            u->host.clear();
            u->portText.clear();
            u->authority.clear();
            u->path = refPath;
            u->query = query;
        } else if (hasAuthority) {
            if (!scheme.empty())
                u->scheme = scheme;
            else if (base && !base->scheme.empty())
                u->scheme = base->scheme;
            u->authority = authority;
            split_authority(authority, u->host, u->portText);
            url_remove_dot_segments(refPath, u->path);
            u->query = query;
        } else {
            // Scheme, host and port come from the base. With no base, u keeps whatever values it
            // already held.
            if (!url_inherit_base(u)) return 0;
            const bool baseHasPath = base && !base->path.empty();
            if (refPath.empty()) {
                // Only a query, a fragment, or nothing: the base document.
                u->path = baseHasPath ? base->path : std::string();
                // A query in the reference replaces the base's. Otherwise, as for "#frag" alone,
                // the base's query is kept.
                u->query = hasQuery ? query : (base ? base->query : std::string());
            } else {
                std::string merged;
                if (refPath[0] == '/') {
                    merged = refPath;
                } else if (baseHasPath) {
                    size_t slash = base->path.rfind('/');
                    // The merge keeps the base path up to and including its last "/". Base
                    // "/a/b.htm" with "c.htm" gives "/a/c.htm", and a base path with no "/" gives
                    // "/c.htm".
                    merged = slash == std::string::npos ? "/" : base->path.substr(0, slash + 1);
                    merged += refPath;
                } else {
                    merged = "/" + refPath;
                }
                url_remove_dot_segments(merged, u->path);
                u->query = query;
            }
        }
        u->fragment = fragment;
        if (u->path.empty() && !opaque) u->path = "/";
        build_full_text(u, opaque);
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, "CVURL", "parse", "allocation error");
        return 0;
    }
    return 1;
}
