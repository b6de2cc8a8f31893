#include "HTTPScriptFetch.h"

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "CVLog.h"
#include "HTTPCache.h"
#include "HTTPClient.h"
#include "HTTPClientPrivate.h"
#include "HTTPHeader.h"
#include "HTTPIO.h"
#include "HTTPMethodList.h"
#include "HTTPRequest.h"
#include "JVAScript.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLURL.h"

namespace {

const char* const MOD = "HTMLDoc";
using Clock = std::chrono::steady_clock;

struct Cached {
    std::string body;
    Clock::time_point at;
};
std::mutex cache_lock;
std::map<std::string, Cached>& cache() {
    static auto* entries = new std::map<std::string, Cached>;
    return *entries;
}

bool cached_body(const std::string& path, std::string* body) {
    std::lock_guard<std::mutex> guard(cache_lock);
    auto it = cache().find(path);
    if (it == cache().end()) return false;
    if (Clock::now() - it->second.at > std::chrono::seconds(HTTPSCRIPTFETCH_CACHE_SECONDS)) {
        cache().erase(it);
        return false;
    }
    *body = it->second.body;
    return true;
}

void keep_body(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> guard(cache_lock);
    auto& entries = cache();
    if (entries.size() >= HTTPSCRIPTFETCH_CACHE_ENTRIES) {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.at < oldest->second.at) oldest = it;
        entries.erase(oldest);
    }
    entries[path] = Cached{body, Clock::now()};
}

struct Fetch {
    HTTPRequest* request;
    std::string body;
    size_t max;
    bool cut = false;  // the body was longer than the page may take
};

const char* fip(const Fetch& f) { return HTTPRequest_clientIp(f.request); }
int ftn(const Fetch& f) { return HTTPRequest_threadNum(f.request); }

// Reads n bytes (or to the end when n is SIZE_MAX) in pieces of 8192; keeps
// what fits under the page's bound. 0, or -11 on a short read.
int read_bytes(Fetch& f, size_t n, bool toEnd) {
    char piece[8192];
    HTTPCache* cache = HTTPRequest_serverCache(f.request);
    while (toEnd || n > 0) {
        long long want = toEnd ? static_cast<long long>(sizeof piece)
                               : static_cast<long long>(std::min(n, sizeof piece));
        long long got = HTTPIO_readBuffer(cache, piece, want);
        if (got > 0) {
            size_t keep = std::min(static_cast<size_t>(got), f.max - std::min(f.max, f.body.size()));
            f.body.append(piece, keep);
            if (keep < static_cast<size_t>(got)) f.cut = true;
            if (!toEnd) n -= static_cast<size_t>(got);
        }
        if (got != want) {
            if (toEnd) return 0;  // the server closed the connection: the end
            CVLog_error(MOD, "get_server_normal_body", "[%d:%s] bytes read (%lld) != bytes_to_read (%lld)", ftn(f),
                        fip(f), got, want);
            return -11;
        }
        if (f.cut) return 0;  // no need to read what the page would not take
    }
    return 0;
}

int read_line(Fetch& f, char* line, int max) {
    int n = HTTPIO_readLine(HTTPRequest_serverCache(f.request), line, max);
    return n < 0 ? -6 : n;
}

int get_chunk_size(Fetch& f, size_t* size) {
    char line[HTTPSCRIPTFETCH_CHUNK_LINE + 1];
    if (read_line(f, line, HTTPSCRIPTFETCH_CHUNK_LINE) < 0) {
        CVLog_error(MOD, "get_chunk_size", "[%d:%s] read line failed", ftn(f), fip(f));
        return -6;
    }
    if (!HTTPScriptFetch_chunk_size(line, size)) {
        CVLog_error(MOD, "get_chunk_size", "[%d:%s] bad chunk size '%s'", ftn(f), fip(f), CVLog_escape(line).c_str());
        return -6;
    }
    return 0;
}

int read_chunked(Fetch& f) {
    size_t size = 0;
    if (get_chunk_size(f, &size) != 0) return -6;
    char line[8193];
    while (size != 0) {
        int r = read_bytes(f, size, false);
        if (r != 0 || f.cut) return r;
        if (read_line(f, line, 8192) < 0) {
            CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] read line(2) failed", ftn(f), fip(f));
            return -6;
        }
        if (get_chunk_size(f, &size) != 0) return -6;
    }
    return 0;
}

// A Content-Length value: decimal digits only, without overflow.
bool parse_length(const char* text, long long* out) {
    while (*text == ' ' || *text == '\t') ++text;
    if (*text < '0' || *text > '9') return false;
    unsigned long long v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (v > (static_cast<unsigned long long>(INT64_MAX) - 9) / 10) return false;
        v = v * 10 + static_cast<unsigned>(*text - '0');
    }
    while (*text == ' ' || *text == '\t') ++text;
    if (*text) return false;
    *out = static_cast<long long>(v);
    return true;
}

}  // namespace

int HTTPScriptFetch_browser_may_get(const std::string& target) {
    std::string canonical;
    const char* reason = "";
    if (!VLURL_canonicalTarget(target.data(), target.size(), &canonical, &reason)) return 0;
    HTTPMethodList* methods = vl_properties ? VLProperties_methodList(vl_properties) : nullptr;
    if (!HTTPMethodList_find(methods, "GET") && !HTTPClient_passive()) return 0;
    if (HTTPClient_is_root(canonical.c_str()) || HTTPClient_is_open_path(canonical.c_str())) return 1;
    if (HTTPClient_is_known_resource(canonical.c_str() + 1)) return 1;
    return HTTPClient_passive();
}

std::string HTTPScriptFetch_encode_path(const char* path) {
    static const char* const kept = "-._~!$&'()*+,;=:@/%";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); p && *p; ++p) {
        unsigned char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr(kept, c)) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

int HTTPScriptFetch_chunk_size(const char* line, size_t* size) {
    size_t v = 0;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    const char* digits = p;
    for (;; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        if (v > (SIZE_MAX >> 4)) return 0;
        v = (v << 4) | static_cast<size_t>(d);
    }
    if (p == digits) return 0;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p && *p != ';') return 0;
    *size = v;
    return 1;
}

void HTTPScriptFetch_clear_cache() {
    std::lock_guard<std::mutex> guard(cache_lock);
    cache().clear();
}

int HTTPClient_fetch_script(void* ctx, JVAScript* js, const char* path, size_t max) {
    HTTPClient* c = static_cast<HTTPClient*>(ctx);
    if (!c || !js || !path) return 0;
    std::string target = HTTPScriptFetch_encode_path(*path == '/' ? path : (std::string("/") + path).c_str());
    // The engine asks the web server only for what the browser itself may
    // ask for, and nothing for a page it does not protect: otherwise a page
    // that names any path would have the engine fetch it with its own
    // address.
    if (HTTPClient_is_open_path(HTTPRequest_resourceName(c->request))) {
        if (vl_log_at(3))
            CVLog_msg(MOD, "load_script", "[%d:0.0.0.0] %s: the page is not protected; not fetched", thread_of(c),
                      CVLog_escape(target.c_str()).c_str());
        return 0;
    }
    if (!HTTPScriptFetch_browser_may_get(target)) {
        if (vl_log_at(3))
            CVLog_msg(MOD, "load_script", "[%d:0.0.0.0] %s is refused to a browser; not fetched", thread_of(c),
                      CVLog_escape(target.c_str()).c_str());
        return 0;
    }
    std::string body;
    if (cached_body(target, &body)) {
        if (body.size() > max) return 0;
        return JVAScript_appendBytes(js, body.data(), body.size()) && JVAScript_appendString(js, "\n");
    }
    std::unique_ptr<HTTPRequest, void (*)(HTTPRequest*)> request(HTTPRequest_new(), HTTPRequest_delete);
    if (!request) return 0;
    HTTPRequest_setClientIp(request.get(), "0.0.0.0");
    HTTPRequest_setThreadNum(request.get(), thread_of(c));
    HTTPRequest_setMethod(request.get(), "GET");
    HTTPHeader* h = HTTPRequest_header(request.get());
    const char* hostSetting = VLProperties_hostName(vl_properties);
    std::string host = hostSetting && *hostSetting ? hostSetting : HTTPIO_hostName();
    std::string lines[] = {"GET " + target + " HTTP/1.1", "Connection: close", "Host: " + host};
    for (const std::string& line : lines) {
        if (!HTTPHeader_putLine(h, line.c_str())) {
            CVLog_error(MOD, "load_script", "[%d:0.0.0.0] put line failed", thread_of(c));
            return 0;
        }
    }
    int status = HTTPIO_load(request.get());
    if (status != 200) {
        if (vl_log_at(3))
            CVLog_msg(MOD, "load_script", "[%d:0.0.0.0] %s answered %d; not run", thread_of(c),
                      CVLog_escape(target.c_str()).c_str(), status);
        return 0;
    }
    Fetch f{request.get(), std::string(), max};
    long long length = -1;
    bool chunked = false;
    char line[8192];
    for (int count = 0;; ++count) {
        int n = read_line(f, line, sizeof line - 1);
        if (n < 0 || count > HTTPHEADER_MAX_LINES) return 0;
        if (n == 0) break;
        if (strncasecmp(line, "Content-Length:", 15) == 0) {
            if (!parse_length(line + 15, &length)) return 0;
        } else if (strncasecmp(line, "Transfer-Encoding:", 18) == 0) {
            chunked = strcasestr(line + 18, "chunked") != nullptr;
        }
    }
    int r;
    if (chunked)
        r = read_chunked(f);
    else if (length >= 0)
        r = read_bytes(f, static_cast<size_t>(length), false);
    else
        r = read_bytes(f, 0, true);
    if (r != 0 || f.cut) {
        if (f.cut && vl_log_at(1))
            CVLog_msg(MOD, "load_script", "[%d:0.0.0.0] %s is larger than the page's script bound; not run",
                      thread_of(c), CVLog_escape(target.c_str()).c_str());
        return 0;
    }
    keep_body(target, f.body);
    return JVAScript_appendBytes(js, f.body.data(), f.body.size()) && JVAScript_appendString(js, "\n");
}
