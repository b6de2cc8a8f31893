#include "HTTPScriptFetch.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "CVLog.h"
#include "HTTPCache.h"
#include "HTTPClient.h"
#include "HTTPClientPrivate.h"
#include "HTTPHeader.h"
#include "HTTPIO.h"
#include "HTTPMethodList.h"
#include "HTTPRequest.h"
#include "HTTPResource.h"
#include "JVAScript.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLURL.h"

namespace {

const char* const MOD = "HTMLDoc";
using Clock = std::chrono::steady_clock;

// A fetched body, or a failure (no body), with the time it may be used to.
struct Entry {
    std::shared_ptr<const std::string> body;
    Clock::time_point until;
    std::list<std::string>::iterator use;  // its place in the order of use
};

struct Cache {
    std::mutex lock;
    std::unordered_map<std::string, Entry> entries;
    std::list<std::string> order;  // keys, the one used last first
    size_t bytes = 0;
};

Cache& cache() {
    static auto* c = new Cache;
    return *c;
}

size_t size_of(const Entry& e) { return e.body ? e.body->size() : 0; }

void erase(Cache& c, std::unordered_map<std::string, Entry>::iterator it) {
    c.bytes -= size_of(it->second);
    c.order.erase(it->second.use);
    c.entries.erase(it);
}

enum class Kept { none, body, failure };

Kept kept(const std::string& key, std::shared_ptr<const std::string>* body) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.entries.find(key);
    if (it == c.entries.end()) return Kept::none;
    if (Clock::now() >= it->second.until) {
        erase(c, it);
        return Kept::none;
    }
    c.order.splice(c.order.begin(), c.order, it->second.use);
    if (!it->second.body) return Kept::failure;
    *body = it->second.body;
    return Kept::body;
}

// Keeps a body (none: a failure) for seconds; 0 forgets what was kept.
void keep(const std::string& key, std::shared_ptr<const std::string> body, long seconds) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    auto old = c.entries.find(key);
    if (old != c.entries.end()) erase(c, old);
    size_t size = body ? body->size() : 0;
    // One script may not push out all the others.
    if (seconds <= 0 || size > HTTPSCRIPTFETCH_CACHE_BYTES / 4) return;
    while (!c.order.empty() &&
           (c.entries.size() >= HTTPSCRIPTFETCH_CACHE_ENTRIES || c.bytes + size > HTTPSCRIPTFETCH_CACHE_BYTES))
        erase(c, c.entries.find(c.order.back()));
    try {
        c.order.push_front(key);
        c.entries[key] = Entry{std::move(body), Clock::now() + std::chrono::seconds(seconds), c.order.begin()};
        c.bytes += size;
    } catch (const std::bad_alloc&) {
        if (!c.order.empty() && !c.entries.count(c.order.front())) c.order.pop_front();
    }
}

void keep_failure(const std::string& key) { keep(key, nullptr, HTTPSCRIPTFETCH_FAILURE_SECONDS); }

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
            return HTTPOUTCOME_BODY_CUT;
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
        return HTTPOUTCOME_READ_FAILED;
    }
    if (!HTTPScriptFetch_chunk_size(line, size)) {
        CVLog_error(MOD, "get_chunk_size", "[%d:%s] bad chunk size '%s'", ftn(f), fip(f), CVLog_escape(line).c_str());
        return HTTPOUTCOME_READ_FAILED;
    }
    return 0;
}

int read_chunked(Fetch& f) {
    size_t size = 0;
    if (get_chunk_size(f, &size) != 0) return HTTPOUTCOME_READ_FAILED;
    char line[8193];
    while (size != 0) {
        int r = read_bytes(f, size, false);
        if (r != 0 || f.cut) return r;
        if (read_line(f, line, 8192) < 0) {
            CVLog_error(MOD, "get_server_chunked_body", "[%d:%s] read line(2) failed", ftn(f), fip(f));
            return HTTPOUTCOME_READ_FAILED;
        }
        if (get_chunk_size(f, &size) != 0) return HTTPOUTCOME_READ_FAILED;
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

// The caching header lines among the answer's.
void note_header(HTTPScriptFetchHeaders& h, const char* line) {
    struct Named {
        const char* name;
        std::string* value;
    };
    const Named named[] = {{"Cache-Control:", &h.cacheControl}, {"Pragma:", &h.pragma},
                           {"Expires:", &h.expires},            {"Date:", &h.date},
                           {"Last-Modified:", &h.lastModified}, {"Age:", &h.age}};
    for (const Named& n : named) {
        size_t length = strlen(n.name);
        if (strncasecmp(line, n.name, length) != 0) continue;
        const char* v = line + length;
        while (*v == ' ' || *v == '\t') ++v;
        if (!n.value->empty()) *n.value += ",";
        *n.value += v;
        return;
    }
}

// A Cache-Control directive's value ("" without one); false when absent.
bool directive(const std::string& text, const char* name, std::string* value) {
    size_t length = strlen(name);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        size_t a = at;
        while (a < end && (text[a] == ' ' || text[a] == '\t')) ++a;
        if (end - a >= length && strncasecmp(text.c_str() + a, name, length) == 0) {
            size_t b = a + length;
            while (b < end && (text[b] == ' ' || text[b] == '\t')) ++b;
            if (b == end || text[b] == '=') {
                value->clear();
                if (b < end) {
                    size_t v = b + 1;
                    while (v < end && (text[v] == ' ' || text[v] == '\t' || text[v] == '"')) ++v;
                    size_t e = end;
                    while (e > v && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '"')) --e;
                    value->assign(text, v, e - v);
                }
                return true;
            }
        }
        at = end + 1;
    }
    return false;
}

// Decimal seconds; -1 when not a number.
long seconds_of(const std::string& text) {
    if (text.empty() || text.size() > 12) return -1;
    long v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return -1;
        v = v * 10 + (ch - '0');
    }
    return v;
}

}  // namespace

int HTTPScriptFetch_parse_date(const std::string& text, time_t* t) {
    static const char* const forms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                        "%a %b %e %H:%M:%S %Y"};
    for (const char* form : forms) {
        tm parts{};
        const char* end = strptime(text.c_str(), form, &parts);
        if (!end) continue;
        while (*end == ' ') ++end;
        if (*end) continue;
        *t = timegm(&parts);
        return *t == static_cast<time_t>(-1) ? 0 : 1;
    }
    return 0;
}

long HTTPScriptFetch_keep_seconds(const HTTPScriptFetchHeaders& h, time_t now) {
    std::string value;
    if (directive(h.cacheControl, "no-store", &value) || directive(h.cacheControl, "no-cache", &value)) return 0;
    // Without Cache-Control, the older Pragma says the same.
    if (h.cacheControl.empty() && directive(h.pragma, "no-cache", &value)) return 0;
    time_t date = now;
    if (!h.date.empty() && !HTTPScriptFetch_parse_date(h.date, &date)) date = now;
    long fresh;
    if (directive(h.cacheControl, "max-age", &value)) {
        fresh = seconds_of(value);  // one that is not a number: stale
    } else if (!h.expires.empty()) {
        time_t expires;
        fresh = HTTPScriptFetch_parse_date(h.expires, &expires) ? static_cast<long>(expires - date) : 0;
    } else {
        // Nothing said: what browsers guess, a tenth of the time since the
        // last change, but not less than a short while, so that a script
        // changed a moment ago is not fetched again on every view.
        fresh = HTTPSCRIPTFETCH_CACHE_SECONDS;
        time_t modified;
        if (!h.lastModified.empty() && HTTPScriptFetch_parse_date(h.lastModified, &modified) && modified < date)
            fresh = std::max(fresh, static_cast<long>((date - modified) / 10));
    }
    long age = seconds_of(h.age);
    if (age > 0) fresh -= age;
    if (fresh <= 0) return 0;
    return std::min(fresh, static_cast<long>(HTTPSCRIPTFETCH_CACHE_MAX_SECONDS));
}

int HTTPScriptFetch_browser_may_get(const std::string& target) {
    std::string canonical;
    const char* reason = "";
    if (!VLURL_canonicalTarget(target.data(), target.size(), &canonical, &reason)) return 0;
    HTTPMethodList* methods = vl_properties ? VLProperties_methodList(vl_properties) : nullptr;
    // What the engine would refuse it lets through in passive mode.
    bool passes = HTTPClient_passes(HTTPCLIENT_REFUSE);
    if (!HTTPMethodList_find(methods, "GET") && !passes) return 0;
    if (HTTPClient_is_root(canonical.c_str()) || HTTPClient_is_open_path(canonical.c_str())) return 1;
    if (HTTPClient_is_known_resource(canonical.c_str() + 1)) return 1;
    return passes ? 1 : 0;
}

int HTTPScriptFetch_target(const char* path, std::string* target) {
    std::string key;
    if (!path || !target || !HTTPResource_canonicalKey(path, &key)) return 0;
    *target = "/" + key;
    return 1;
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
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.entries.clear();
    c.order.clear();
    c.bytes = 0;
}

size_t HTTPScriptFetch_cached_bytes() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.bytes;
}

namespace {

// The fetch's own request: its connection to the web server is closed with
// it, whatever was read of the answer.
struct CloseRequest {
    void operator()(HTTPRequest* r) const {
        HTTPRequest_closeServerSocket(r);
        HTTPRequest_delete(r);
    }
};
using Request = std::unique_ptr<HTTPRequest, CloseRequest>;

int run_body(JVAScript* js, const std::string& body) {
    return JVAScript_appendBytes(js, body.data(), body.size()) && JVAScript_appendString(js, "\n");
}

// Sends the GET of target and reads the answer: 1 with the body in *body
// and how long it may be kept in *seconds, or 0 (logged) when there is no
// script to run.
int fetch(HTTPClient* c, const std::string& target, std::string* body, long* seconds) {
    Request request(HTTPRequest_new());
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
    // Waiting for the script is part of the page's script time.
    int status = HTTPIO_load(request.get(), JVASCRIPT_PAGE_BUDGET_MS);
    if (status != 200) {
        if (vl_log_at(3))
            CVLog_msg(MOD, "load_script", "[%d:0.0.0.0] %s answered %d; not run", thread_of(c),
                      CVLog_escape(target.c_str()).c_str(), status);
        return 0;
    }
    // The body is read up to what any page may take, so that it can be kept
    // for pages with more room than this one.
    Fetch f{request.get(), std::string(), JVASCRIPT_MAX_FETCH_BYTES};
    HTTPScriptFetchHeaders cacheLines;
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
        } else {
            note_header(cacheLines, line);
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
            CVLog_msg(MOD, "load_script", "[%d:0.0.0.0] %s is larger than a page's scripts may be; not run",
                      thread_of(c), CVLog_escape(target.c_str()).c_str());
        return 0;
    }
    *body = std::move(f.body);
    *seconds = HTTPScriptFetch_keep_seconds(cacheLines, time(nullptr));
    return 1;
}

}  // namespace

int HTTPClient_fetch_script(void* ctx, JVAScript* js, const char* path, size_t max) {
    HTTPClient* c = static_cast<HTTPClient*>(ctx);
    if (!c || !js || !path) return 0;
    // The engine asks the web server only for what the browser itself may
    // ask for, and nothing for a page it does not protect: otherwise a page
    // that names any path would have the engine fetch it with its own
    // address.
    if (HTTPClient_is_open_path(HTTPRequest_resourceName(c->request))) {
        if (vl_log_at(3))
            CVLog_msg(MOD, "load_script", "[%d:0.0.0.0] %s: the page is not protected; not fetched", thread_of(c),
                      CVLog_escape(path).c_str());
        return 0;
    }
    std::string target;
    if (!HTTPScriptFetch_target(path, &target) || !HTTPScriptFetch_browser_may_get(target)) {
        if (vl_log_at(3))
            CVLog_msg(MOD, "load_script", "[%d:0.0.0.0] %s is refused to a browser; not fetched", thread_of(c),
                      CVLog_escape(path).c_str());
        return 0;
    }
    std::shared_ptr<const std::string> body;
    Kept found = kept(target, &body);
    if (found == Kept::failure) return 0;
    if (found == Kept::none) {
        std::string fetched;
        long seconds = 0;
        if (!fetch(c, target, &fetched, &seconds)) {
            keep_failure(target);
            return 0;
        }
        try {
            body = std::make_shared<const std::string>(std::move(fetched));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        keep(target, body, seconds);
    }
    if (body->size() > max) {
        if (vl_log_at(1))
            CVLog_msg(MOD, "load_script", "[%d:0.0.0.0] %s is larger than the page's script bound; not run",
                      thread_of(c), CVLog_escape(target.c_str()).c_str());
        return 0;
    }
    return run_body(js, *body);
}
