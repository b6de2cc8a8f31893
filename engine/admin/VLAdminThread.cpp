#include "VLAdminThread.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>
#include <new>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "CVBuffer.h"
#include "CVHex.h"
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
    std::string location;   // where a redirect points, or empty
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

// Parses the bytes a connection sent so far into one request within the
// console's limits: VLADMIN_NEED_MORE while it is not whole, 0 when it is,
// or a negative code or status after which the connection is closed without
// an answer.
enum { VLADMIN_NEED_MORE = 1 };
int parse_request(const std::string& buf, const char* peer, Request& rq) {
    size_t headerEnd = std::string::npos;
    size_t sepLen = 0;
    size_t a = buf.find("\r\n\r\n");
    size_t b = buf.find("\n\n");
    if (a != std::string::npos && (b == std::string::npos || a < b)) {
        headerEnd = a;
        sepLen = 4;
    } else if (b != std::string::npos) {
        headerEnd = b;
        sepLen = 2;
    }
    if (headerEnd == std::string::npos) {
        if (buf.size() > static_cast<size_t>(VLADMIN_HEADER_LINES_MAX) * 200 + VLADMIN_LINE_MAX) return -15;
        return VLADMIN_NEED_MORE;
    }
    const size_t bodyStart = headerEnd + sepLen;

    std::vector<std::string> lines;
    std::istringstream in(buf.substr(0, headerEnd));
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

    const std::string& rl = lines[0];
    size_t sp1 = rl.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : rl.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || rl.compare(sp2 + 1, 5, "HTTP/") != 0) {
        CVLog_error(MOD, "read_header", "[0:%s] malformed request line '%s'", peer, CVLog_escape(rl.c_str()).c_str());
        return 400;
    }
    Request r;
    r.method = rl.substr(0, sp1);
    r.target = rl.substr(sp1 + 1, sp2 - sp1 - 1);
    if (r.method != "GET" && r.method != "POST") return 405;

    long long length = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        size_t colon = lines[i].find(':');
        if (colon == std::string::npos || colon == 0 || lines[i][colon - 1] == ' ' || lines[i][0] == ' ' ||
            lines[i][0] == '\t')
            return 400;
        std::string name = lower(lines[i].substr(0, colon));
        std::string value = trim(lines[i].substr(colon + 1));
        if (name == "host") {
            if (!r.host.empty()) return 400;
            r.host = value;
        } else if (name == "origin") {
            r.origin = value;
        } else if (name == "referer") {
            r.referer = value;
        } else if (name == "cookie") {
            r.cookie += (r.cookie.empty() ? "" : "; ") + value;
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
    if (buf.size() - bodyStart < static_cast<size_t>(length)) return VLADMIN_NEED_MORE;
    if (vl_log_at(1)) CVLog_msg(MOD, "read_header", "[0:%s] %s", peer, CVLog_escape(rl.c_str()).c_str());
    r.body = buf.substr(bodyStart, static_cast<size_t>(length));
    if (r.method == "POST") r.fields = VLAdmin_parseForm(r.body);
    rq = std::move(r);
    return 0;
}

// Reads one request from a blocking socket within the request deadline.
int read_request(int fd, const char* peer, Request& rq) {
    long long deadline = now_ms() + VLADMIN_REQUEST_DEADLINE_MS;
    std::string buf;
    for (;;) {
        int rc = parse_request(buf, peer, rq);
        if (rc != VLADMIN_NEED_MORE) return rc;
        if (!read_more(fd, buf, deadline)) {
            if (buf.find("\n\n") != std::string::npos || buf.find("\r\n\r\n") != std::string::npos)
                CVLog_error(MOD, "read_body", "[0:%s] the request body did not arrive whole", peer);
            return -16;
        }
    }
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

// The answer's bytes: status line, header, body.
std::string answer_text(const char* peer, const Answer& a) {
    if (vl_log_at(1)) CVLog_msg(MOD, "do_request", "[0:%s] %s", peer, a.status.c_str());
    std::string out = a.status + "\r\nContent-Type: " + a.type +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(a.body.size()) + "\r\n";
    if (!a.setCookie.empty()) out += "Set-Cookie: " + a.setCookie + "\r\n";
    if (!a.location.empty()) out += "Location: " + a.location + "\r\n";
    out += "\r\n";
    out += a.body;
    return out;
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
    return CVHex_lowerText(b, sizeof b);
}

// Where a request's password check stands with the pace.
enum CheckState {
    CHECK_ASK,      // served for the first time: take a turn
    CHECK_CAME,     // its turn has come
    CHECK_NO_ROOM,  // no place to wait for a turn: answer busy
};

// The serving state of one connection.
struct Ctx {
    VLAdminThread* t;
    VLProperties* p;
    const char* peer;
    VLAdminClient* client;
    const Request& rq;
    CheckState check;
    long long later = 0;  // when not answered yet: when to serve it again
    Answer a;
};

// The session the request's cookie names, when it is alive and was made for
// this address. A token shown from another address is refused but ends
// nothing: whoever holds it must not be able to log its owner out.
VLAdminSession* session_of(Ctx& c) {
    std::string token = cookie_value(c.rq.cookie, kCookie);
    if (token.empty()) return nullptr;
    auto it = c.t->sessions.find(token);
    if (it == c.t->sessions.end() || it->second.ip != c.peer) return nullptr;
    long long now = now_s();
    if (now - it->second.lastUsed > VLADMIN_SESSION_IDLE_S) {
        c.t->sessions.erase(it);
        return nullptr;
    }
    it->second.lastUsed = now;
    return &it->second;
}

bool logged_in(Ctx& c) { return session_of(c) != nullptr; }

VLAdminSession* start_session(Ctx& c) {
    auto& s = c.t->sessions;
    while (s.size() >= VLADMIN_SESSIONS_MAX) {
        auto oldest = s.begin();
        for (auto it = s.begin(); it != s.end(); ++it)
            if (it->second.lastUsed < oldest->second.lastUsed) oldest = it;
        s.erase(oldest);
    }
    std::string token = random_token();
    if (token.empty()) return nullptr;
    VLAdminSession& made = s[token];
    made = VLAdminSession();
    made.ip = c.peer;
    made.lastUsed = now_s();
    c.a.setCookie = std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    return &made;
}

// After a log-in or a password change the browser is sent on to the
// statistics page, so a reload does not post the password again.
void see_stats(Ctx& c) {
    c.a.status = "HTTP/1.1 303 See Other";
    c.a.location = "/show_stats";
    c.a.body = "<html><body><a href=\"/show_stats\">Runtime Statistics</a></body></html>\n";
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

void not_found(Ctx& c, bool loggedIn) {
    c.a.status = "HTTP/1.1 404 Not Found";
    VLAdminThread_not_found(c.a.body, loggedIn);
}

// Edit pages are shown to a logged-in person only.
void edit_page(Ctx& c, const char* page, const std::string& notice = "", bool error = false,
               const VLAdminPostedForm* posted = nullptr) {
    c.a.body.clear();
    if (!VLAdminThread_html(c.a.body, c.p, page, notice, error, posted)) not_found(c, true);
}

// Seconds this address must still wait before another log-in is tried.
long long wait_left(const Ctx& c) {
    long long left = c.client->blockedUntil - now_ms();
    return left > 0 ? (left + 999) / 1000 : 0;
}

// After three failures each further one doubles the wait (2 s, 4 s, ...),
// up to a minute.
void failed_log_in(VLAdminClient* cl, const char* peer, const char* what = "failed log-in") {
    ++cl->failures;
    if (cl->failures > 3) {
        int shift = cl->failures - 3 < 6 ? cl->failures - 3 : 6;
        long long wait = 1LL << shift;
        cl->blockedUntil = now_ms() + 1000 * (wait > 60 ? 60 : wait);
    }
    CVLog_error(MOD, "process_password", "[0:%s] %s (%d in a row)", peer, what, cl->failures);
}

std::string wait_text(long long s) {
    return "Too many failed log-ins from this address. Try again in " + std::to_string(s) + " seconds.";
}

const char* const kBusyText = "The console is checking too many log-ins. Try again in a few seconds.";

enum Turn { TURN_NOW, TURN_LATER, TURN_BUSY };

// A password is checked only in its paced turn. An address waits for one
// turn at a time: a newer check from it takes over the turn it waits for.
Turn take_turn(Ctx& c) {
    long long now = now_ms();
    long long at = -1;
    if (c.check == CHECK_CAME)
        at = now;
    else if (c.check == CHECK_ASK)
        at = c.client->checkAt > now ? c.client->checkAt : VLAdminThread_takeCheck(c.t, now);
    if (at < 0) {
        ++c.client->refused;
        CVLog_error(MOD, "process_password", "[0:%s] log-in not checked: too many checks are waiting", c.peer);
        return TURN_BUSY;
    }
    if (at <= now) {
        c.client->refused = 0;
        return TURN_NOW;
    }
    c.client->checkAt = at;
    c.later = at;
    return TURN_LATER;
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
    Turn turn = take_turn(c);
    if (turn == TURN_LATER) return 0;
    if (turn == TURN_BUSY) {
        log_in_page(c, kBusyText);
        return 0;
    }
    if (!VLPassword_verify(stored, pw->c_str())) {
        failed_log_in(c.client, c.peer);
        log_in_page(c, "Wrong password.");
        return 0;
    }
    c.client->failures = 0;
    c.client->blockedUntil = 0;
    if (!start_session(c)) return -10;
    see_stats(c);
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
    Turn turn = pw ? take_turn(c) : TURN_NOW;
    if (turn == TURN_LATER) return 0;
    if (turn == TURN_BUSY) {
        VLAdminThread_change_password(c.a.body, kBusyText);
        return 0;
    }
    if (!pw || !VLPassword_verify(stored, pw->c_str())) {
        if (pw) failed_log_in(c.client, c.peer);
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
    VLAdminSession* s = start_session(c);
    if (!s) return -10;
    if (!VLAdminThread_save_password(c.p, hash.c_str())) {
        s->notice = "The new password is in use, but it could not be written to the properties file; "
                    "see the activity log.";
        s->noticeError = true;
    } else {
        s->notice = "The password was changed.";
    }
    see_stats(c);
    return 0;
}

int submit(Ctx& c) {
    const std::string* page = VLAdmin_field(c.rq.fields, "page");
    std::string notice;
    bool error = false;
    VLAdminPostedForm refusedForm;
    if (VLAdmin_field(c.rq.fields, "submit")) {
        std::vector<VLAdminRefusal> refused;
        int rc = VLAdminThread_update_page(c.p, c.rq.fields, &refused);
        if (rc < 0) return rc;
        if (rc == VLADMIN_UPDATE_REFUSED) {
            // The person's input comes back with every refused field named.
            notice = "Nothing was changed.";
            for (const VLAdminRefusal& r : refused) {
                notice += " " + r.why;
                refusedForm.refused.push_back(r.field);
            }
            refusedForm.fields = &c.rq.fields;
            error = true;
        } else if (!VLAdminThread_save_page(c.p, c.rq.fields)) {
            notice = "The change is in use, but it could not be written to the properties file; see the activity log.";
            error = true;
        } else {
            notice = "Saved.";
        }
    }
    if (page)
        edit_page(c, page->c_str(), notice, error, refusedForm.fields ? &refusedForm : nullptr);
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
        not_found(c, logged_in(c));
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
    VLAdminSession* session = session_of(c);
    if (!session) {
        log_in_page(c);
        return 0;
    }
    if (is("/show_properties")) {
        c.a.body.clear();
        return VLAdminThread_show_properties(c.a.body, c.p) ? 0 : -10;
    }
    if (is("/show_stats")) {
        stats_page(c, session->notice, session->noticeError);
        session->notice.clear();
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
            it = it->second.blockedUntil <= now && it->second.checkAt <= now ? m.erase(it) : std::next(it);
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

namespace {

// The answer to a whole request from peer: 1 with out filled, 0 to close
// the connection without one, or the monotonic milliseconds at which to
// serve the request again with CHECK_CAME (its password check waits for its
// turn).
long long answer_request(VLAdminThread* t, const char* peer, const Request& rq, CheckState check,
                         std::string& out) {
    VLProperties* p = vl_properties;
    if (!p) return 0;
    VLAdminClient* client = client_of(t, peer);
    if (!client) return 0;
    Ctx c{t, p, peer, client, rq, check, 0, Answer()};
    if (!host_allowed(c.rq.host, p)) {
        CVLog_error(MOD, "do_request", "[0:%s] refused Host '%s'", peer, CVLog_escape(c.rq.host.c_str()).c_str());
        c.a.status = "HTTP/1.1 400 Bad Request";
        c.a.type = "text/plain; charset=utf-8";
        c.a.body = "Unknown host name: use the console's address.\n";
    } else if (c.rq.method == "POST" && !same_origin(c.rq)) {
        CVLog_error(MOD, "do_request", "[0:%s] refused a POST from another site", peer);
        c.a.status = "HTTP/1.1 403 Forbidden";
        c.a.type = "text/plain; charset=utf-8";
        c.a.body = "Forms are accepted only from the console's own pages.\n";
    } else if (do_request(c) != 0) {
        return 0;
    } else if (c.later) {
        return c.later;
    }
    out = answer_text(peer, c.a);
    return 1;
}

// One accepted connection of the event loop: reading its request, then
// writing its answer, each within its deadline.
struct Conn {
    int fd = -1;
    std::string peer;
    long long accepted = 0;  // monotonic milliseconds
    long long deadline = 0;  // of the current wait
    bool writing = false;
    std::string in;
    Request rq;              // a whole request waiting for its check's turn
    long long turnAt = 0;    // that turn, or 0
    std::string out;
    size_t sent = 0;
};

void drop(Conn& c) {
    if (c.fd < 0) return;
    shutdown(c.fd, SHUT_RDWR);
    close(c.fd);
    c.fd = -1;
}

// Writes what the socket takes; false once the answer is out or failed.
bool on_writable(Conn& c) {
    while (c.sent < c.out.size()) {
        ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return false;
}

// Answers a whole request, or sets it aside until its turn. False when the
// connection is done with.
bool respond(VLAdminThread* t, Conn& c, CheckState check) {
    c.turnAt = 0;
    long long rc = answer_request(t, c.peer.c_str(), c.rq, check, c.out);
    if (rc == 0) return false;
    if (rc > 1) {
        c.turnAt = c.deadline = rc;
        return true;
    }
    c.in.clear();
    c.rq = Request();
    c.writing = true;
    c.deadline = now_ms() + VLADMIN_REQUEST_DEADLINE_MS;
    // Most answers fit the socket's buffer at once.
    return on_writable(c);
}

// Reads what the connection has; once its request is whole, builds the
// answer and starts writing it. False when the connection is done with.
bool on_readable(VLAdminThread* t, Conn& c) {
    char chunk[4096];
    bool ended = false;
    for (;;) {
        ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            // The first byte ends the short wait; the request has the rest
            // of its deadline.
            if (c.in.empty()) c.deadline = c.accepted + VLADMIN_REQUEST_DEADLINE_MS;
            c.in.append(chunk, static_cast<size_t>(n));
            if (c.in.size() > static_cast<size_t>(VLADMIN_BODY_MAX) + 64 * 1024) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        ended = true;  // the client closed (or half-closed) its side
        break;
    }
    int rc = parse_request(c.in, c.peer.c_str(), c.rq);
    if (rc == VLADMIN_NEED_MORE) return !ended;
    if (rc != 0) return false;
    return respond(t, c, CHECK_ASK);
}

// The connection to close when the console holds too many: one still
// waiting for its request, from the address holding the most; of those,
// one that sent nothing (the oldest), else the newest. So a connection that
// sent part of its request keeps its place while others come and go. A
// check waiting for its turn is not taken: those have places of their own.
Conn* crowded_out(std::vector<Conn>& conns) {
    std::map<std::string_view, int> held;
    for (const Conn& c : conns)
        if (c.fd >= 0 && !c.writing) ++held[c.peer];
    Conn* victim = nullptr;
    auto rank = [&held](const Conn& c) {
        bool idle = c.in.empty();
        return std::make_tuple(held[c.peer], idle, idle ? -c.accepted : c.accepted);
    };
    for (Conn& c : conns)
        if (c.fd >= 0 && !c.writing && !c.turnAt && (!victim || rank(c) >= rank(*victim))) victim = &c;
    return victim;
}

// A new connection (the last one): the older ones of its address still
// waiting for their request go, but those of the last moments stay (a
// browser opens a few at once) up to a handful; then, while the console
// holds more than its most, one is crowded out (perhaps the new one).
void make_room(std::vector<Conn>& conns, long long now) {
    const std::string& peer = conns.back().peer;
    int recent = 0;
    for (auto it = conns.rbegin() + 1; it != conns.rend(); ++it) {
        if (it->fd < 0 || it->writing || it->turnAt || it->peer != peer) continue;
        if (now - it->accepted >= VLADMIN_BURST_MS || ++recent >= VLADMIN_BURST_MAX) drop(*it);
    }
    size_t open = 0;
    for (const Conn& c : conns) open += c.fd >= 0;
    for (; open > VLADMIN_CONNECTIONS_MAX; --open) {
        Conn* victim = crowded_out(conns);
        if (!victim) break;
        drop(*victim);
    }
}

// A turn that no check will use goes back to the pace.
void give_back(VLAdminThread* t, const std::string& peer) {
    auto it = t->clients.find(peer);
    if (it == t->clients.end() || it->second.checkAt <= now_ms()) return;
    it->second.checkAt = 0;
    VLAdminThread_giveBackCheck(t);
}

// A guess whose client resets while it waits for its turn is a failed
// log-in of its address all the same: else guessing and resetting would
// cost an address nothing.
void closed_before_check(VLAdminThread* t, const Conn& c) {
    give_back(t, c.peer);
    auto it = t->clients.find(c.peer);
    if (it != t->clients.end())
        failed_log_in(&it->second, c.peer.c_str(), "log-in closed before its check: counted as failed");
}

// Failed log-ins, then checks turned away: the less, the better placed.
std::pair<int, int> standing(const VLAdminThread* t, const std::string& peer) {
    auto it = t->clients.find(peer);
    return it == t->clients.end() ? std::make_pair(0, 0) : std::make_pair(it->second.failures, it->second.refused);
}

// A request just set aside for its turn takes over the turn and place of
// one its address has waiting; else it needs one of the places of waiting
// checks. When they are all taken, the check of the worse placed address
// gives way (of equals, the newcomer) and is answered busy. False when c
// is done with.
bool seat(VLAdminThread* t, std::vector<Conn>& conns, Conn& c) {
    Conn* worst = nullptr;
    int waiting = 0;
    for (Conn& o : conns) {
        if (&o == &c || o.fd < 0 || !o.turnAt) continue;
        if (o.peer == c.peer) {
            drop(o);
            return true;
        }
        ++waiting;
        if (!worst || std::make_pair(standing(t, o.peer), o.turnAt) >
                          std::make_pair(standing(t, worst->peer), worst->turnAt))
            worst = &o;
    }
    if (waiting < VLADMIN_CHECKS_WAITING_MAX) return true;
    Conn& out = worst && standing(t, worst->peer) > standing(t, c.peer) ? *worst : c;
    give_back(t, out.peer);
    bool keep = respond(t, out, CHECK_NO_ROOM);
    if (&out == &c) return keep;
    if (!keep) drop(out);
    return true;
}

}  // namespace

void VLAdminThread_serve(VLAdminThread* t, int fd, const char* peer) {
    VLProperties* p = vl_properties;
    if (!t || !p || !allowed(p, peer)) return;
    Request rq;
    if (read_request(fd, peer, rq) != 0) return;
    std::string out;
    long long rc = answer_request(t, peer, rq, CHECK_ASK, out);
    if (rc > 1) {
        long long wait = rc - now_ms();
        if (wait > 0) usleep(static_cast<useconds_t>(wait * 1000));
        rc = answer_request(t, peer, rq, CHECK_CAME, out);
    }
    if (rc == 1) write_all(fd, out);
}

// The console's event loop: it accepts, reads every connection as its bytes
// come and answers each request once it is whole, so a connection that
// sends part of a request and stops holds up no one. A connection has
// VLADMIN_FIRST_BYTE_MS for its first byte and the request deadline for
// the whole request, then as long again for its answer to be taken.
static void VLAdminThread_admin_thread_func(VLAdminThread* t) {
    std::vector<Conn> conns;
    std::vector<pollfd> pfds;
    // Accepting takes whatever waits and never blocks the loop.
    int listening = HTTPListener_getSocket(t->listener);
    if (listening >= 0) fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
    while (!t->stopping.load()) {
        int ls = HTTPListener_getSocket(t->listener);
        if (ls < 0) break;
        long long now = now_ms();
        int wait = 500;
        pfds.assign(1, pollfd{ls, POLLIN, 0});
        for (const Conn& c : conns) {
            // One waiting for its turn reads nothing more meanwhile.
            short want = c.writing ? POLLOUT : c.turnAt ? 0 : POLLIN;
            pfds.push_back(pollfd{c.fd, want, 0});
            long long left = c.deadline - now;
            if (left < wait) wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int r = poll(pfds.data(), pfds.size(), wait);
        if (t->stopping.load()) break;
        if (r < 0 && errno != EINTR) break;
        now = now_ms();
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn& c = conns[i];
            if (c.fd < 0) continue;  // superseded in this round
            short ev = r > 0 ? pfds[i + 1].revents : 0;
            bool keep = true;
            bool waited = c.turnAt != 0;
            if (waited && (ev & (POLLHUP | POLLERR))) {
                closed_before_check(t, c);
                keep = false;
            } else if (waited) {
                keep = now < c.turnAt || respond(t, c, CHECK_CAME);
            } else if (ev & (POLLIN | POLLHUP | POLLERR)) {
                keep = c.writing ? on_writable(c) : on_readable(t, c);
            } else if (ev & POLLOUT) {
                keep = on_writable(c);
            } else if (now >= c.deadline) {
                keep = false;
            }
            if (keep && !waited && c.turnAt) keep = seat(t, conns, c);
            if (!keep) drop(c);
        }
        conns.erase(std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return c.fd < 0; }),
                    conns.end());
        if (r <= 0 || !(pfds[0].revents & POLLIN)) continue;
        for (int accepted = 0; accepted < 16; ++accepted) {
            sockaddr_in addr{};
            socklen_t len = sizeof addr;
            int fd = accept4(ls, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE) usleep(100000);
                break;
            }
            char peer[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &addr.sin_addr, peer, sizeof peer);
            if (!vl_properties || !allowed(vl_properties, peer)) {
                close(fd);
                continue;
            }
            Conn c;
            c.fd = fd;
            c.peer = peer;
            c.accepted = now;
            c.deadline = now + VLADMIN_FIRST_BYTE_MS;
            conns.push_back(std::move(c));
            make_room(conns, now);
            conns.erase(std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return c.fd < 0; }),
                        conns.end());
        }
    }
    for (Conn& c : conns) drop(c);
}

long long VLAdminThread_takeCheck(VLAdminThread* t, long long now) {
    const long long cost = 1000 / VLADMIN_CHECKS_PER_S;
    const long long most = cost * VLADMIN_CHECKS_BURST;
    long long credit = std::min(most, t->checkCredit + std::max(0LL, now - t->checkLast));
    t->checkLast = now;
    if (cost - credit > VLADMIN_CHECK_WAIT_MAX_MS) {
        t->checkCredit = credit;
        return -1;
    }
    t->checkCredit = credit - cost;
    return t->checkCredit >= 0 ? now : now - t->checkCredit;
}

void VLAdminThread_giveBackCheck(VLAdminThread* t) {
    const long long cost = 1000 / VLADMIN_CHECKS_PER_S;
    t->checkCredit = std::min(cost * VLADMIN_CHECKS_BURST, t->checkCredit + cost);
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
