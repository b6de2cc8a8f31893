#include "HTTPHeader.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "CVLog.h"
#include "HTTPIO.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "HTTPRootList.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLURL.h"

static const char* const MOD = "HTTPHeader";

namespace {

// ---- Text helpers ----

// Lengths first: most names a line is tested against differ in length.
bool iequals(const std::string& a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), b.size()) == 0;
}

bool istarts(const std::string& a, const char* prefix) {
    size_t n = strlen(prefix);
    return a.size() >= n && strncasecmp(a.c_str(), prefix, n) == 0;
}

size_t ifind(const std::string& s, const char* what, size_t from = 0) {
    size_t n = strlen(what);
    for (size_t i = from; i + n <= s.size(); i++)
        if (strncasecmp(s.c_str() + i, what, n) == 0) return i;
    return std::string::npos;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string trim_ows(const std::string& s, size_t from = 0) {
    size_t b = std::min(from, s.size()), e = s.size();
    while (b < e && is_ows(s[b])) b++;
    while (e > b && is_ows(s[e - 1])) e--;
    return s.substr(b, e - b);
}

// A field name is a token: visible characters other than separators.
bool is_token(const std::string& s) {
    static const auto table = [] {
        std::array<bool, 256> t{};
        for (int c = 33; c < 127; ++c) t[c] = !strchr("\"(),/:;<=>?@[\\]{}", c);
        return t;
    }();
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!table[c]) return false;
    return true;
}

// Content-Length: digits only, and no more than fit in 63 bits.
bool parse_length(const std::string& v, long long& out) {
    if (v.empty() || v.size() > 18) return false;
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    out = n;
    return true;
}

// The comma-separated tokens of a list value, trimmed, empty ones left out.
std::vector<std::string> list_tokens(const std::string& v) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = v.find(',', start);
        std::string t = trim_ows(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!t.empty()) out.push_back(t);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string escaped(const std::string& s) { return CVLog_escape(s.c_str(), s.size()); }

// ---- Settings and learned data ----

bool site_test() { return vl_properties && VLProperties_siteTest(vl_properties); }
bool hide_server() { return vl_properties && VLProperties_hideHostcard(vl_properties); }

std::string host_name() {
    const char* h = vl_properties ? VLProperties_hostName(vl_properties) : nullptr;
    return h ? h : "";
}

// The web server's own name, as connections to it use it.
std::string web_server_host() { return HTTPIO_hostName(); }

// Where browsers reach the engine: the host name, with the listen port when
// it is not the default. Empty when no host name is set.
std::string engine_authority() {
    std::string host = host_name();
    if (host.empty() || host.find(':', host.rfind(']') == std::string::npos ? 0 : host.rfind(']')) != std::string::npos)
        return host;
    unsigned port = vl_properties ? VLProperties_listenPort(vl_properties) : 80;
    if (port != 80 && port != 0) host += ":" + std::to_string(port);
    return host;
}

bool is_entry_point(const char* composed) {
    return vl_properties && HTTPRootList_find(VLProperties_rootList(vl_properties), composed) != nullptr;
}

// The key under which a path and query is learned and looked up.
bool resource_key(const char* target, std::string& key) { return HTTPResource_canonicalKey(target, &key) == 1; }

bool has_form(const char* target) {
    std::string key;
    if (!resource_key(target, key)) return false;
    HTTPResource* r = HTTPResourceTree_find(key.c_str());
    if (!r) return false;
    bool hff = HTTPResource_getHff(r) != 0;
    HTTPResource_delete(r);
    return hff;
}

// Learns a path and query (without its leading "/") as a resource and gives
// its identifier, empty when it has none. A target that cannot be requested
// in that form, or that the store refuses (it is full), is not learned and
// gets no identifier: the answer still goes to the browser unchanged.
std::string learn_resource(const char* key) {
    HTTPResource* r = VLCommon_addResource(key, 0);
    if (!r) {
        if (vl_log_at(3)) CVLog_msg(MOD, "putLine", "'%s' not learned", CVLog_escape(key).c_str());
        return "";
    }
    const char* rid = HTTPResource_ID(r);
    std::string id = rid ? rid : "";
    HTTPResource_delete(r);
    return id;
}

// ---- Block state ----

void set_error(HTTPHeader* h, const char* why, const std::string& line) {
    if (h->error == 0) {
        h->error = h->kind == HTTPHEADER_RESPONSE ? 502 : 400;
        h->errorText = why;
    }
    if (vl_log_at(2)) CVLog_msg(MOD, "putLine", "%s: '%s'", why, escaped(line).c_str());
}

void changed(HTTPHeader* h) { h->text.clear(); }

void append_line(HTTPHeader* h, std::string&& line) {
    h->bytes += line.size();
    line += "\r\n";
    h->lines.push_back(std::move(line));
    changed(h);
}

// Whether a stored line's name (before its ":", without white space) is
// name; a line without a colon has none.
bool stored_named(const std::string& stored, std::string_view name) {
    size_t colon = stored.find(':');
    if (colon == std::string::npos) return false;
    size_t b = 0, e = colon;
    while (b < e && is_ows(stored[b])) b++;
    while (e > b && is_ows(stored[e - 1])) e--;
    return e - b == name.size() && strncasecmp(stored.data() + b, name.data(), name.size()) == 0;
}

void remove_lines_named(HTTPHeader* h, const char* name) {
    for (size_t i = h->lines.size(); i-- > 1;) {
        if (stored_named(h->lines[i], name)) {
            h->bytes -= h->lines[i].size() - 2;
            h->lines.erase(h->lines.begin() + (long)i);
            changed(h);
        }
    }
}

// ---- Location and Refresh targets ----

// Replaces the authority of an absolute target by the engine's (host name
// and port), or drops scheme and authority when no host name is set, so the browser comes back
// through the engine instead of going to the web server directly.
void map_authority(std::string& target, const std::string& host) {
    size_t start;
    if (target.compare(0, 2, "//") == 0) {
        start = 2;
    } else {
        size_t sep = target.find("://");
        if (sep == std::string::npos) return;
        start = sep + 3;
    }
    size_t end = target.find_first_of("/?#", start);
    if (end == std::string::npos) end = target.size();
    if (!host.empty()) {
        target.replace(start, end - start, host);
        return;
    }
    std::string rest = target.substr(end);
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    target = rest;
}

// Resolves a Location or Refresh target against the request. A target on the
// protected site (or naming the web server itself, which is mapped to the
// site) is learned and gets the resource-identifier parameter, placed before
// any fragment; a target elsewhere stays as it is and is not learned.
// false when the target cannot be parsed.
bool rewrite_target(HTTPHeader* h, std::string& target) {
    VLURL* u = VLURL_new();
    if (!u) return false;
    std::vector<char> work(target.begin(), target.end());
    work.push_back('\0');
    VLURL_reset(u);
    VLURL_setBase(u, VLURL_base(h->url));
    bool ok = VLURL_parse(u, work.data()) == 1;
    std::string key;
    bool local = false;
    if (ok) {
        // The web server naming itself (by name or address, and port) sends
        // the browser around the engine: it must come back to the engine,
        // also when host-name is the web server's own host.
        if (HTTPIO_isServerAuthority(VLURL_scheme(u), VLURL_host(u), VLURL_portText(u))) {
            map_authority(target, engine_authority());
            local = true;
        } else {
            local = VLURL_isLocal(u) == 1;
        }
        if (local) key = VLURL_composedTail(u);
    }
    VLURL_delete(u);
    if (!ok) return false;
    if (!local) return true;
    std::string id = learn_resource(key.c_str());
    if (!id.empty()) {
        size_t hash = target.find('#');
        if (hash == std::string::npos) hash = target.size();
        target.insert(hash, std::string(HTTPResource_idName()) + id);
    }
    return true;
}

// "Location: target". false fails the line.
bool check_location(HTTPHeader* h, const std::string& name, std::string& value, std::string& line) {
    if (value.empty()) return true;
    if (!rewrite_target(h, value)) return false;
    line = name + ": " + value;
    return true;
}

// "Refresh: delay; url=target". false fails the line.
bool check_refresh(HTTPHeader* h, const std::string& name, std::string& value, std::string& line) {
    size_t pos = 0;
    for (;;) {
        pos = ifind(value, "url", pos);
        if (pos == std::string::npos) return true;
        bool boundary = pos == 0 || value[pos - 1] == ';' || is_ows(value[pos - 1]);
        size_t eq = pos + 3;
        while (eq < value.size() && is_ows(value[eq])) eq++;
        if (boundary && eq < value.size() && value[eq] == '=') {
            pos = eq + 1;
            break;
        }
        pos += 3;
    }
    while (pos < value.size() && is_ows(value[pos])) pos++;
    size_t end;
    if (pos < value.size() && (value[pos] == '\'' || value[pos] == '"')) {
        char quote = value[pos++];
        end = value.find(quote, pos);
        if (end == std::string::npos) end = value.size();
    } else {
        end = value.find_first_of("; \t", pos);
        if (end == std::string::npos) end = value.size();
    }
    std::string target = value.substr(pos, end - pos);
    if (trim_ows(target).empty()) return true;
    if (!rewrite_target(h, target)) return false;
    value.replace(pos, end - pos, target);
    line = name + ": " + value;
    return true;
}

// ---- Request rules ----

// The query without the form-identifier parameter (name and value, and one
// "&" that joined it to the rest).
std::string strip_form_id(const std::string& query) {
    const char* key = VLCommon_formIDKey();
    if (!key || !*key) return query;
    size_t at = 0;
    for (;;) {
        at = query.find(key, at);
        if (at == std::string::npos) return query;
        if (at == 0 || query[at - 1] == '&') break;
        at++;
    }
    size_t end = query.find('&', at);
    std::string out = query;
    if (end != std::string::npos) out.erase(at, end + 1 - at);
    else out.erase(at > 0 ? at - 1 : 0);
    return out;
}

// The Referer reaches the web server without the engine's identifiers, and
// in site-test mode with the web server's name as its host.
void update_referer(std::string& value) {
    if (site_test() && !web_server_host().empty()) {
        size_t http = value.find("http");
        size_t sep = http == std::string::npos ? std::string::npos : value.find("://", http);
        if (sep != std::string::npos) {
            size_t start = sep + 3;
            size_t end = value.find('/', start);
            if (end == std::string::npos) end = value.size();
            value.replace(start, end - start, web_server_host());
        }
    }
    size_t q = value.find('?');
    if (q == std::string::npos) return;
    std::string query = value.substr(q + 1);
    if (!HTTPResource_stripID(query, nullptr)) query = strip_form_id(query);
    value.replace(q + 1, std::string::npos, query);
}

// Conditional lines of an entry point are dropped, so entry pages are always
// fetched and learned afresh; those of a page holding a form too, and then
// the answer's validators are dropped as well (flag bit 0).
bool drop_conditional(HTTPHeader* h) {
    if (h->conditionalRule < 0) {
        h->conditionalRule = 0;
        if (is_entry_point(VLURL_composed(h->url))) {
            h->conditionalRule = 1;
        } else if (has_form(VLURL_composed(h->url))) {
            h->conditionalRule = 1;
            h->flags |= 1;
        }
    }
    return h->conditionalRule == 1;
}

// ---- Response rules ----

// Site-test mode: the cookie must come back to the engine's host, so its
// domain attribute goes.
void update_cookie(std::string& value) {
    size_t semi = value.find(';');
    if (semi == std::string::npos) return;
    size_t d = ifind(value, "domain=", semi);
    if (d == std::string::npos) return;
    size_t start = d;
    while (start > semi + 1 && is_ows(value[start - 1])) start--;
    size_t end = value.find(';', d);
    value.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    value = trim_ows(value);
}

// Applies everything to one line after the first. Returns 1 appended or
// dropped, 0 failed.
int put_field_line(HTTPHeader* h, std::string line) {
    const bool request = h->kind == HTTPHEADER_REQUEST;
    const bool response = h->kind == HTTPHEADER_RESPONSE;
    const bool strict = request || response;

    if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos) {
        set_error(h, "line end inside a header line", line);
        return 0;
    }
    if (strict && !line.empty() && is_ows(line[0])) {
        set_error(h, "folded header line", line);
        return 0;
    }
    size_t colon = line.find(':');
    if (request && colon == std::string::npos) {
        set_error(h, "header line without colon", line);
        return 0;
    }
    std::string name = colon == std::string::npos ? line : line.substr(0, colon);
    if (!is_token(name)) {
        if (request) {
            set_error(h, "malformed header line", line);
            return 0;
        }
        if (response) {
            std::string trimmed = trim_ows(name);
            if (colon == std::string::npos || !is_token(trimmed)) {
                if (vl_log_at(3)) CVLog_msg(MOD, "putLine", "dropped malformed line '%s'", escaped(line).c_str());
                return 1;
            }
            // Whitespace before the colon goes, so the browser reads the
            // field as the engine does.
            line = trimmed + line.substr(colon);
            colon = trimmed.size();
            name = trimmed;
        } else if (colon == std::string::npos) {
            append_line(h, std::move(line));
            return 1;
        }
    }
    std::string value = trim_ows(line, colon + 1);

    // Fields, taken before the rules.
    if (iequals(name, "Content-Length")) {
        long long n;
        if (!parse_length(value, n)) {
            set_error(h, "invalid Content-Length", line);
            return 0;
        }
        if (request && h->contentLength >= 0) {
            set_error(h, "several Content-Length lines", line);
            return 0;
        }
        if (h->transferEncoding) return 1;  // the transfer coding frames the body
        if (h->contentLength >= 0) {
            if (n != h->contentLength) {
                set_error(h, "conflicting Content-Length lines", line);
                return 0;
            }
            return 1;  // a repeat of the same length adds nothing
        }
        h->contentLength = n;
    } else if (iequals(name, "Transfer-Encoding")) {
        if (request) {
            set_error(h, "Transfer-Encoding in a request", line);
            return 0;
        }
        h->transferEncoding = true;
        std::vector<std::string> codings = list_tokens(value);
        if (!codings.empty()) h->chunked = strcasecmp(codings.back().c_str(), "chunked") == 0 ? 1 : -1;
        // With a transfer coding a Content-Length is void and must not
        // reach the other side.
        remove_lines_named(h, "Content-Length");
        h->contentLength = -1;
    } else if (iequals(name, "Connection")) {
        for (const std::string& t : list_tokens(value))
            if (iequals(t, "close")) h->connectionClose = true;
        h->keepAlive = h->connectionClose ? 0 : 1;
    } else if (!response && iequals(name, "User-Agent")) {
        if (!h->hasUserAgent) {
            h->userAgent = value;
            h->hasUserAgent = true;
        }
    } else if (!response && iequals(name, "Referer")) {
        if (!h->hasReferer) {
            h->referer = value;
            h->hasReferer = true;
        }
    } else if (iequals(name, "Content-Type")) {
        // A server that reads the last of two types would parse a body the
        // engine checked as another kind.
        if (request && h->hasContentType) {
            set_error(h, "several Content-Type lines", line);
            return 0;
        }
        h->hasContentType = true;
        if (h->contentType.empty()) {
            h->contentType = value.substr(0, HTTPHEADER_MAX_CONTENT_TYPE);
            for (char& c : h->contentType) c = (char)tolower((unsigned char)c);
        }
    } else if (response && iequals(name, "Set-Cookie")) {
        h->setCookie += value;
        if (value.empty() || value.back() != ';') h->setCookie += "; ";
    }

    // Rules.
    if (request) {
        if (iequals(name, "Host")) {
            if (h->hasHost) {
                set_error(h, "several Host lines", line);
                return 0;
            }
            h->hasHost = true;
            h->host = value;
            if (site_test() && !web_server_host().empty()) line = "Host: " + web_server_host();
        } else if (iequals(name, "Referer")) {
            update_referer(value);
            line = name + ": " + value;
        } else if (iequals(name, "Expect")) {
            if (iequals(value, "100-continue")) {
                h->expectContinue = true;
                return 1;
            }
        } else if (iequals(name, "Accept-Encoding") || iequals(name, "Range")) {
            return 1;
        } else if (istarts(name, "If-")) {
            if (drop_conditional(h)) return 1;
        }
    } else if (response) {
        if (iequals(name, "Location")) {
            if (!check_location(h, name, value, line)) {
                CVLog_error(MOD, "putLine", "check location failed.");
                return 0;
            }
        } else if (iequals(name, "Refresh")) {
            if (!check_refresh(h, name, value, line)) {
                CVLog_error(MOD, "putLine", "check refresh failed.");
                return 0;
            }
        } else if (iequals(name, "Server")) {
            if (hide_server()) return 1;
        } else if (iequals(name, "Set-Cookie")) {
            if (site_test()) {
                update_cookie(value);
                line = name + ": " + value;
            }
        } else if (iequals(name, "Accept-Ranges")) {
            return 1;
        } else if (iequals(name, "ETag") || iequals(name, "Last-Modified")) {
            if (h->flags & 1) return 1;
        }
    }

    if (line.size() > HTTPHEADER_MAX_LINE) {
        set_error(h, "header line too long", line.substr(0, 80));
        return 0;
    }
    append_line(h, std::move(line));
    return 1;
}

}  // namespace

HTTPHeader* HTTPHeader_new() {
    HTTPHeader* h = new (std::nothrow) HTTPHeader;
    if (h) h->url = VLURL_new();
    if (!h || !h->url) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "new", "allocation error");
        delete h;
        return nullptr;
    }
    return h;
}

void HTTPHeader_delete(HTTPHeader* h) {
    if (!h) return;
    VLURL_delete(h->url);
    delete h;
}

void HTTPHeader_reset(HTTPHeader* h) {
    if (!h) return;
    int kind = h->kind;
    VLURL* url = h->url;
    // The line list keeps its storage for the next request's header.
    std::vector<std::string> lines = std::move(h->lines);
    lines.clear();
    *h = HTTPHeader();
    h->kind = kind;
    h->url = url;
    h->lines = std::move(lines);
    VLURL_reset(url);
}

void HTTPHeader_setRequestType(HTTPHeader* h) {
    if (h) h->kind = HTTPHEADER_REQUEST;
}
void HTTPHeader_setResponseType(HTTPHeader* h) {
    if (h) h->kind = HTTPHEADER_RESPONSE;
}
int HTTPHeader_isRequestType(const HTTPHeader* h) { return h && h->kind == HTTPHEADER_REQUEST; }
int HTTPHeader_isResponseType(const HTTPHeader* h) { return h && h->kind == HTTPHEADER_RESPONSE; }

int HTTPHeader_putLine(HTTPHeader* h, const char* line) {
    if (!h || !line) return 0;
    try {
        // Room for the line end it is stored with.
        const size_t length = strlen(line);
        std::string s;
        s.reserve(length + 2);
        s.assign(line, length);
        if (h->lines.size() >= HTTPHEADER_MAX_LINES) {
            set_error(h, "too many header lines", s.substr(0, 80));
            return 0;
        }
        if (s.size() > HTTPHEADER_MAX_LINE || h->bytes + s.size() > HTTPHEADER_MAX_BYTES) {
            set_error(h, "header too large", s.substr(0, 80));
            return 0;
        }
        if (h->lines.empty()) {
            append_line(h, std::move(s));
            return 1;
        }
        int r = put_field_line(h, std::move(s));
        if (h->bytes > HTTPHEADER_MAX_BYTES) {
            // A rewrite grew the block past its limit.
            h->bytes -= h->lines.back().size() - 2;
            h->lines.pop_back();
            changed(h);
            set_error(h, "header too large", std::string(line).substr(0, 80));
            return 0;
        }
        return r;
    } catch (const std::bad_alloc&) {
        CVLog_error(MOD, "putLine", "allocatin error");
        return 0;
    }
}

const char* HTTPHeader_headerStr(HTTPHeader* h) {
    if (!h) return nullptr;
    try {
        if (h->text.empty()) {
            std::string t;
            t.reserve(h->bytes + 2 * h->lines.size() + 2);
            for (const std::string& l : h->lines) t += l;
            t += "\r\n";
            h->text = std::move(t);
        }
        return h->text.c_str();
    } catch (const std::bad_alloc&) {
        CVLog_error(MOD, "headerStr", "allocation failed");
        return nullptr;
    }
}

long long HTTPHeader_headerLen(HTTPHeader* h) {
    return HTTPHeader_headerStr(h) ? (long long)h->text.size() : 0;
}

int HTTPHeader_setLength(HTTPHeader* h, long long n) {
    if (!h || n < 0) return 0;
    try {
        std::string line = "Content-Length: " + std::to_string(n);
        bool done = false;
        for (size_t i = 1; i < h->lines.size();) {
            if (!stored_named(h->lines[i], "Content-Length")) {
                i++;
                continue;
            }
            h->bytes -= h->lines[i].size() - 2;
            if (!done) {
                h->lines[i] = line + "\r\n";
                h->bytes += line.size();
                done = true;
                i++;
            } else {
                h->lines.erase(h->lines.begin() + (long)i);
            }
        }
        if (!done) {
            h->lines.push_back(line + "\r\n");
            h->bytes += line.size();
        }
        h->contentLength = n;
        changed(h);
        return 1;
    } catch (const std::bad_alloc&) {
        CVLog_error(MOD, "setLength", "allocation failed");
        return 0;
    }
}

double HTTPHeader_version(const HTTPHeader* h) { return h ? h->version : 0; }
long long HTTPHeader_length(const HTTPHeader* h) { return h ? h->contentLength : -1; }
int HTTPHeader_keepAlive(const HTTPHeader* h) { return h && h->keepAlive > 0 ? h->keepAlive : 0; }
const char* HTTPHeader_contentType(const HTTPHeader* h) { return h ? h->contentType.c_str() : ""; }

std::string_view HTTPHeader_mediaType(const char* contentType) {
    std::string_view t = contentType ? contentType : "";
    t = t.substr(0, t.find(';'));
    while (!t.empty() && is_ows(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_ows(t.back())) t.remove_suffix(1);
    return t;
}

int HTTPHeader_isMediaType(const char* contentType, const char* media) {
    std::string_view t = HTTPHeader_mediaType(contentType);
    return media && t.size() == strlen(media) && strncasecmp(t.data(), media, t.size()) == 0 ? 1 : 0;
}

std::string HTTPHeader_charset(const char* contentType) {
    return std::string(VLCommon_charsetParam(contentType ? contentType : ""));
}

const char* HTTPHeader_getUserAgent(const HTTPHeader* h) {
    return h && h->hasUserAgent ? h->userAgent.c_str() : nullptr;
}
const char* HTTPHeader_getReferer(const HTTPHeader* h) { return h && h->hasReferer ? h->referer.c_str() : nullptr; }
const char* HTTPHeader_cookie(const HTTPHeader* h) { return h ? h->setCookie.c_str() : ""; }
int HTTPHeader_getChunked(const HTTPHeader* h) { return h ? h->chunked : -1; }
VLURL* HTTPHeader_getURL(const HTTPHeader* h) { return h ? h->url : nullptr; }
int HTTPHeader_flag(const HTTPHeader* h) { return h ? (int)(h->flags & 1) : 0; }

void HTTPHeader_setVersion(HTTPHeader* h, double version) {
    if (h) h->version = version;
}
void HTTPHeader_setKeepAlive(HTTPHeader* h, int keepAlive) {
    if (h) h->keepAlive = keepAlive;
}
void HTTPHeader_setFlag(HTTPHeader* h, int flag) {
    if (h) h->flags = (h->flags & ~1u) | (flag ? 1u : 0u);
}

int HTTPHeader_error(const HTTPHeader* h) { return h ? h->error : 0; }
const char* HTTPHeader_errorText(const HTTPHeader* h) { return h ? h->errorText.c_str() : ""; }
int HTTPHeader_expectContinue(const HTTPHeader* h) { return h && h->expectContinue; }
void HTTPHeader_removeLength(HTTPHeader* h) {
    if (!h) return;
    remove_lines_named(h, "Content-Length");
    h->contentLength = -1;
}
const char* HTTPHeader_host(const HTTPHeader* h) { return h && h->hasHost ? h->host.c_str() : nullptr; }
int HTTPHeader_lineCount(const HTTPHeader* h) { return h ? (int)h->lines.size() : 0; }
