#include "VLAdminThread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sstream>
#include <strings.h>
#include <sys/socket.h>
#include <new>
#include <unistd.h>

#include "CVBuffer.h"
#include "CVLog.h"
#include "HTTPListener.h"
#include "RAClientIpList.h"
#include "VLAdminPages.h"
#include "VLAdminUpdate.h"
#include "VLCommon.h"
#include "VLPassword.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStats.h"

static const char* MOD = "VLAdminThread";
static const char* const kCookie = "vladmin";

namespace {

long long now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One request as the console needs it.
struct Request {
    std::string method;
    std::string target;  // path with its query
    std::string host, origin, referer, cookie;
    std::string body;
    VLAdminFields fields;
};

struct Answer {
    std::string status = "HTTP/1.1 200 OK";
    std::string type = "text/html; charset=utf-8";
    std::string body;
    std::string setCookie;  // the Set-Cookie value, or empty
};

// Reads from fd into buf until want bytes are there or the deadline passes.
// false on end of data, error or time-out.
bool read_more(int fd, std::string& buf, long long deadline) {
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left));
    if (r <= 0) return false;
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Reads and parses one request within the console's limits: 0, or a
// negative code after which the connection is closed without an answer.
int read_request(int fd, const char* peer, Request& rq) {
    long long deadline = now_ms() + VLADMIN_REQUEST_DEADLINE_MS;
    std::string buf;
    size_t headerEnd = std::string::npos;
    size_t sepLen = 0;
    while (true) {
        size_t a = buf.find("\r\n\r\n");
        size_t b = buf.find("\n\n");
        if (a != std::string::npos && (b == std::string::npos || a < b)) {
            headerEnd = a;
            sepLen = 4;
        } else if (b != std::string::npos) {
            headerEnd = b;
            sepLen = 2;
        }
        if (headerEnd != std::string::npos) break;
        if (buf.size() > static_cast<size_t>(VLADMIN_HEADER_LINES_MAX) * 200 + VLADMIN_LINE_MAX) return -15;
        if (!read_more(fd, buf, deadline)) return -16;
    }
    std::string head = buf.substr(0, headerEnd);
    std::string rest = buf.substr(headerEnd + sepLen);

    std::vector<std::string> lines;
    std::istringstream in(head);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= VLADMIN_LINE_MAX) {
            CVLog_error(MOD, "read_header", "[0:%s] header line too long", peer);
            return -15;
        }
        lines.push_back(line);
    }
    if (lines.empty() || lines[0].empty()) return 400;
    if (lines.size() > VLADMIN_HEADER_LINES_MAX) {
        CVLog_error(MOD, "read_header", "[0:%s] more than %d header lines", peer, VLADMIN_HEADER_LINES_MAX);
        return -15;
    }
    if (vl_log_at(1)) CVLog_msg(MOD, "read_header", "[0:%s] %s", peer, CVLog_escape(lines[0].c_str()).c_str());

    const std::string& rl = lines[0];
    size_t sp1 = rl.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : rl.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || rl.compare(sp2 + 1, 5, "HTTP/") != 0) {
        CVLog_error(MOD, "read_header", "[0:%s] malformed request line '%s'", peer, CVLog_escape(rl.c_str()).c_str());
        return 400;
    }
    rq.method = rl.substr(0, sp1);
    rq.target = rl.substr(sp1 + 1, sp2 - sp1 - 1);
    if (rq.method != "GET" && rq.method != "POST") return 405;

    long long length = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        size_t colon = lines[i].find(':');
        if (colon == std::string::npos || colon == 0 || lines[i][colon - 1] == ' ' || lines[i][0] == ' ' ||
            lines[i][0] == '\t')
            return 400;
        std::string name = lower(lines[i].substr(0, colon));
        std::string value = trim(lines[i].substr(colon + 1));
        if (name == "host") {
            if (!rq.host.empty()) return 400;
            rq.host = value;
        } else if (name == "origin") {
            rq.origin = value;
        } else if (name == "referer") {
            rq.referer = value;
        } else if (name == "cookie") {
            rq.cookie += (rq.cookie.empty() ? "" : "; ") + value;
        } else if (name == "transfer-encoding") {
            return 400;
        } else if (name == "content-length") {
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
                return 400;
            long long v = std::stoll(value);
            if (length && v != length) return 400;
            length = v;
        }
    }
    if (length > VLADMIN_BODY_MAX) {
        CVLog_error(MOD, "read_body", "[0:%s] body of %lld bytes refused", peer, length);
        return -11;
    }
    rq.body = rest;
    while (static_cast<long long>(rq.body.size()) < length)
        if (!read_more(fd, rq.body, deadline)) {
            CVLog_error(MOD, "read_body", "[0:%s] bytes read (%ld) != length (%ld)", peer,
                        static_cast<long>(rq.body.size()), static_cast<long>(length));
            return -11;
        }
    rq.body.resize(static_cast<size_t>(length));
    if (rq.method == "POST") rq.fields = VLAdmin_parseForm(rq.body);
    return 0;
}

bool write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void send_answer(int fd, const char* peer, const Answer& a) {
    if (vl_log_at(1)) CVLog_msg(MOD, "do_request", "[0:%s] %s", peer, a.status.c_str());
    std::string head = a.status + "\r\nContent-Type: " + a.type +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(a.body.size()) + "\r\n";
    if (!a.setCookie.empty()) head += "Set-Cookie: " + a.setCookie + "\r\n";
    head += "\r\n";
    write_all(fd, head) && write_all(fd, a.body);
}

// Host: an address, localhost or the site's host name, with any port. A
// page loaded under another name (DNS rebinding) gets nothing.
bool host_allowed(const std::string& hostHeader, const VLProperties* p) {
    std::string h = hostHeader;
    if (h.empty()) return false;
    if (h[0] == '[') {
        size_t e = h.find(']');
        if (e == std::string::npos) return false;
        in6_addr a6;
        return inet_pton(AF_INET6, h.substr(1, e - 1).c_str(), &a6) == 1;
    }
    size_t colon = h.find(':');
    if (colon != std::string::npos) h = h.substr(0, colon);
    in_addr a;
    if (inet_pton(AF_INET, h.c_str(), &a) == 1) return true;
    if (strcasecmp(h.c_str(), "localhost") == 0) return true;
    const char* site = VLProperties_hostName(p);
    return site && *site && strcasecmp(h.c_str(), site) == 0;
}

// The authority of an absolute URL ("http://host:port/..." gives "host:port").
std::string authority_of(const std::string& url) {
    size_t s = url.find("://");
    if (s == std::string::npos) return std::string();
    size_t b = s + 3;
    size_t e = url.find_first_of("/?#", b);
    return url.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// A POST must come from a page of this console: its Origin, or else its
// Referer, names the same host and port as Host.
bool same_origin(const Request& rq) {
    if (!rq.origin.empty()) return rq.origin != "null" && strcasecmp(authority_of(rq.origin).c_str(), rq.host.c_str()) == 0;
    if (!rq.referer.empty()) return strcasecmp(authority_of(rq.referer).c_str(), rq.host.c_str()) == 0;
    return false;
}

std::string cookie_value(const std::string& header, const char* name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = trim(header.substr(pos, end - pos));
        size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0) return pair.substr(eq + 1);
        pos = end + 1;
    }
    return std::string();
}

std::string random_token() {
    unsigned char b[32];
    if (RAND_bytes(b, sizeof b) != 1) return std::string();
    static const char* hex = "0123456789abcdef";
    std::string t;
    for (unsigned char c : b) {
        t += hex[c >> 4];
        t += hex[c & 15];
    }
    return t;
}

// The serving state of one connection.
struct Ctx {
    VLAdminThread* t;
    VLProperties* p;
    const char* peer;
    VLAdminClient* client;
    Request rq;
    Answer a;
};

bool logged_in(Ctx& c) {
    std::string token = cookie_value(c.rq.cookie, kCookie);
    if (token.empty()) return false;
    auto it = c.t->sessions.find(token);
    if (it == c.t->sessions.end()) return false;
    long long now = now_s();
    if (it->second.ip != c.peer || now - it->second.lastUsed > VLADMIN_SESSION_IDLE_S) {
        c.t->sessions.erase(it);
        return false;
    }
    it->second.lastUsed = now;
    return true;
}

void start_session(Ctx& c) {
    auto& s = c.t->sessions;
    while (s.size() >= VLADMIN_SESSIONS_MAX) {
        auto oldest = s.begin();
        for (auto it = s.begin(); it != s.end(); ++it)
            if (it->second.lastUsed < oldest->second.lastUsed) oldest = it;
        s.erase(oldest);
    }
    std::string token = random_token();
    if (token.empty()) return;
    s[token] = VLAdminSession{c.peer, now_s()};
    c.a.setCookie = std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
}

void end_session(Ctx& c) {
    std::string token = cookie_value(c.rq.cookie, kCookie);
    if (!token.empty()) c.t->sessions.erase(token);
    c.a.setCookie = std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
}

void log_in_page(Ctx& c, const std::string& notice = "") {
    c.a.body.clear();
    VLAdminThread_log_in(c.a.body, notice);
}

void stats_page(Ctx& c, const std::string& notice = "", bool error = false) {
    c.a.body.clear();
    VLAdminThread_show_stats(c.a.body, vl_stats.load(), notice, error);
}

void not_found(Ctx& c) {
    c.a.status = "HTTP/1.1 404 Not Found";
    VLAdminThread_not_found(c.a.body);
}

void edit_page(Ctx& c, const char* page, const std::string& notice = "", bool error = false) {
    c.a.body.clear();
    if (!VLAdminThread_html(c.a.body, c.p, page, notice, error)) not_found(c);
}

// Seconds this address must still wait before another log-in is tried.
long long wait_left(const Ctx& c) {
    long long left = c.client->blockedUntil - now_ms();
    return left > 0 ? (left + 999) / 1000 : 0;
}

// After three failures each further one doubles the wait (2 s, 4 s, ...),
// up to a minute.
void failed_log_in(Ctx& c) {
    VLAdminClient* cl = c.client;
    ++cl->failures;
    if (cl->failures > 3) {
        int shift = cl->failures - 3 < 6 ? cl->failures - 3 : 6;
        long long wait = 1LL << shift;
        cl->blockedUntil = now_ms() + 1000 * (wait > 60 ? 60 : wait);
    }
    CVLog_error(MOD, "process_password", "[0:%s] failed log-in (%d in a row)", c.peer, cl->failures);
}

std::string wait_text(long long s) {
    return "Too many failed log-ins from this address. Try again in " + std::to_string(s) + " seconds.";
}

// Returns 0 when an answer is built, non-zero to close without one.
int process_password(Ctx& c) {
    const char* stored = VLProperties_adminPassword(c.p);
    if (!stored || !*stored) return -10;
    if (long long w = wait_left(c)) {
        log_in_page(c, wait_text(w));
        return 0;
    }
    const std::string* pw = nullptr;
    for (const auto& f : c.rq.fields)
        if (f.first == "password") {
            pw = &f.second;
            break;
        }
    if (!pw) {
        log_in_page(c);
        return 0;
    }
    if (!VLPassword_verify(stored, pw->c_str())) {
        failed_log_in(c);
        log_in_page(c, "Wrong password.");
        return 0;
    }
    c.client->failures = 0;
    c.client->blockedUntil = 0;
    start_session(c);
    stats_page(c);
    return 0;
}

int do_change_password(Ctx& c) {
    const char* stored = VLProperties_adminPassword(c.p);
    if (!stored || !*stored) return -10;
    c.a.body.clear();
    if (long long w = wait_left(c)) {
        VLAdminThread_change_password(c.a.body, wait_text(w));
        return 0;
    }
    const std::string* pw = nullptr;
    const std::string* fresh = nullptr;
    const std::string* retype = nullptr;
    for (const auto& f : c.rq.fields) {
        if (strcasecmp(f.first.c_str(), "password") == 0) pw = &f.second;
        if (strcasecmp(f.first.c_str(), "new_password") == 0) fresh = &f.second;
        if (strcasecmp(f.first.c_str(), "retype") == 0) retype = &f.second;
    }
    if (!pw || !VLPassword_verify(stored, pw->c_str())) {
        if (pw) failed_log_in(c);
        VLAdminThread_change_password(c.a.body, "The password is not right.");
        return 0;
    }
    if (!fresh || !retype || *fresh != *retype) {
        VLAdminThread_change_password(c.a.body, "The new password and its retype differ.");
        return 0;
    }
    std::string hash = VLPassword_hash(fresh->c_str());
    if (hash.empty() || !VLProperties_setAdminPassword(c.p, hash.c_str())) return -10;
    // A new password ends every session made with the old one.
    c.t->sessions.clear();
    c.client->failures = 0;
    start_session(c);
    if (!VLProperties_save(c.p))
        stats_page(c, "The new password is in use, but it could not be written to the properties file; "
                      "see the activity log.", true);
    else
        stats_page(c, "The password was changed.");
    return 0;
}

int submit(Ctx& c) {
    const std::string* page = VLAdmin_field(c.rq.fields, "page");
    std::string notice;
    bool error = false;
    if (VLAdmin_field(c.rq.fields, "submit")) {
        std::string why;
        int rc = VLAdminThread_update_page(c.p, c.rq.fields, &why);
        if (rc < 0) return rc;
        if (rc == VLADMIN_UPDATE_REFUSED) {
            notice = "Nothing was changed: " + why;
            error = true;
        } else if (!VLProperties_save(c.p)) {
            notice = "The change is in use, but it could not be written to the properties file; see the activity log.";
            error = true;
        } else {
            notice = "Saved.";
        }
    }
    if (page)
        edit_page(c, page->c_str(), notice, error);
    else
        stats_page(c, notice, error);
    return 0;
}

int image(Ctx& c, const char* name) {
    CVBuffer* path = CVBuffer_new();
    std::string bytes;
    bool read = false;
    if (path && page_file_path(path, "html/images", name)) {
        std::ifstream in(CVBuffer_text(path), std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            bytes = ss.str();
            read = true;
        }
    }
    CVBuffer_delete(path);
    if (!read) {
        not_found(c);
        return 0;
    }
    const char* type = VLAdmin_imageType(bytes);
    if (bytes.empty() || !type) return -10;
    c.a.type = type;
    c.a.body = bytes;
    return 0;
}

// The path table; returns 0 when an answer is built.
int do_request(Ctx& c) {
    const std::string& path = c.rq.target;
    bool post = c.rq.method == "POST";
    auto is = [&path](const char* want) { return strcasecmp(path.c_str(), want) == 0; };

    if (is("/process_password")) return post ? process_password(c) : (log_in_page(c), 0);
    if (is("/change_password")) {
        c.a.body.clear();
        VLAdminThread_change_password(c.a.body);
        return 0;
    }
    if (is("/do_change_password")) return post ? do_change_password(c) : (log_in_page(c), 0);
    if (is("/Corvane_logo.jpg")) return image(c, "Corvane_logo.jpg");
    if (is("/zodavizuvazi_logo.jpeg")) return image(c, "zodavizuvazi_logo.jpeg");
    if (is("/spacer.gif")) return image(c, "spacer.gif");
    if (is("/log_out")) {
        end_session(c);
        log_in_page(c);
        return 0;
    }

    bool needs = is("/show_properties") || is("/show_stats") || is("/edit_properties") || is("/update_properties");
    const char* page = path.size() > 1 ? VLAdmin_pageName(path.c_str() + 1) : nullptr;
    if (!needs && !page) {
        log_in_page(c);
        return 0;
    }
    if (!logged_in(c)) {
        log_in_page(c);
        return 0;
    }
    if (is("/show_properties")) {
        c.a.body.clear();
        return VLAdminThread_show_properties(c.a.body, c.p) ? 0 : -10;
    }
    if (is("/show_stats")) {
        stats_page(c);
        return 0;
    }
    if (is("/edit_properties")) {
        edit_page(c, "server_info");
        return 0;
    }
    if (is("/update_properties")) return post ? submit(c) : (stats_page(c), 0);
    edit_page(c, page);
    return 0;
}

// Keeps the per-address records bounded: the oldest without a pending wait go.
VLAdminClient* client_of(VLAdminThread* t, const char* peer) {
    auto& m = t->clients;
    if (m.size() >= VLADMIN_CLIENTS_MAX && m.find(peer) == m.end()) {
        long long now = now_ms();
        for (auto it = m.begin(); it != m.end();)
            it = it->second.blockedUntil <= now ? m.erase(it) : std::next(it);
        if (m.size() >= VLADMIN_CLIENTS_MAX) return nullptr;
    }
    VLAdminClient& cl = m[peer];
    cl.lastSeen = now_s();
    return &cl;
}

bool allowed(const VLProperties* p, const char* peer) {
    RAClientIpList* list = VLProperties_adminClientIpList(p);
    return RAClientIpList_count(list) == 0 || RAClientIpList_find(list, peer) != nullptr;
}

}  // namespace

void VLAdminThread_serve(VLAdminThread* t, int fd, const char* peer) {
    VLProperties* p = vl_properties;
    if (!t || !p || !allowed(p, peer)) return;
    VLAdminClient* client = client_of(t, peer);
    if (!client) return;
    Ctx c{t, p, peer, client, Request(), Answer()};
    int rc = read_request(fd, peer, c.rq);
    if (rc != 0) return;
    if (!host_allowed(c.rq.host, p)) {
        CVLog_error(MOD, "do_request", "[0:%s] refused Host '%s'", peer, CVLog_escape(c.rq.host.c_str()).c_str());
        c.a.status = "HTTP/1.1 400 Bad Request";
        c.a.type = "text/plain; charset=utf-8";
        c.a.body = "Unknown host name: use the console's address.\n";
        send_answer(fd, peer, c.a);
        return;
    }
    if (c.rq.method == "POST" && !same_origin(c.rq)) {
        CVLog_error(MOD, "do_request", "[0:%s] refused a POST from another site", peer);
        c.a.status = "HTTP/1.1 403 Forbidden";
        c.a.type = "text/plain; charset=utf-8";
        c.a.body = "Forms are accepted only from the console's own pages.\n";
        send_answer(fd, peer, c.a);
        return;
    }
    if (do_request(c) != 0) return;
    send_answer(fd, peer, c.a);
}

static void VLAdminThread_admin_thread_func(VLAdminThread* t) {
    while (!t->stopping.load()) {
        int ls = HTTPListener_getSocket(t->listener);
        if (ls < 0) break;
        pollfd pfd{ls, POLLIN, 0};
        int r = poll(&pfd, 1, 500);
        if (r <= 0 || t->stopping.load()) continue;
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int fd = accept4(ls, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) usleep(100000);
            continue;
        }
        char peer[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr.sin_addr, peer, sizeof peer);
        VLAdminThread_serve(t, fd, peer);
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

VLAdminThread* VLAdminThread_new() { return new (std::nothrow) VLAdminThread(); }

void VLAdminThread_delete(VLAdminThread* t) { delete t; }

void VLAdminThread_setListener(VLAdminThread* t, HTTPListener* listener) {
    if (t) t->listener = listener;
}

int VLAdminThread_start(VLAdminThread* t) {
    if (!t || !t->listener) return 0;
    try {
        t->thread = std::thread(VLAdminThread_admin_thread_func, t);
    } catch (const std::exception&) {
        CVLog_error(MOD, "start", "the console thread could not be started");
        return 0;
    }
    return 1;
}

void VLAdminThread_stop(VLAdminThread* t) {
    if (!t) return;
    t->stopping = true;
    if (t->listener) HTTPListener_close(t->listener);
    if (t->thread.joinable()) t->thread.join();
}

const char* VLAdminThread_listenAddress(const VLProperties* p) {
    if (RAClientIpList_count(VLProperties_adminClientIpList(p)) == 0) return "127.0.0.1";
    return VLProperties_adminListenIp(p);
}
