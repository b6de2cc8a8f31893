#include "SMTPClientSender.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <openssl/rand.h>

#include "CVHex.h"
#include "CVLog.h"
#include "SMTPClient.h"
#include "SMTPRecipientList.h"
#include "VLProcess.h"
#include "VLProperties.h"

namespace {

constexpr const char* kModule = "SMTPClient";
using Clock = std::chrono::steady_clock;

// One dialogue: its socket, bytes read beyond the last reply line, and the
// limits of its waits.
struct Dialogue {
    SMTPClient* client;
    int fd = -1;
    int timeoutMs;
    const std::atomic<bool>* abort;
    std::string pending;
    std::string failure;  // what went wrong first; logged once with the result
    std::string host;     // this machine's name, as said in HELO

    ~Dialogue() { close_socket(); }

    // Under the client's lock, so a stop never shuts down a number that
    // was closed and reused meanwhile.
    void close_socket() {
        if (fd < 0) return;
        std::lock_guard<std::recursive_mutex> g(client->lock);
        client->socket = -1;
        close(fd);
        fd = -1;
    }
};

const char* error_text(int err) { return strerror(err); }

// Records what went wrong; only the first failure of a dialogue is kept.
void fail(Dialogue& d, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fail(Dialogue& d, const char* format, ...) {
    if (!d.failure.empty()) return;
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    d.failure = buf;
}

// Waits until the socket is ready for events. 1 ready, 0 time-out or stop
// (errno ETIMEDOUT or ECANCELED), -1 error.
int wait_for(Dialogue& d, short events) {
    auto deadline = Clock::now() + std::chrono::milliseconds(d.timeoutMs);
    for (;;) {
        if (d.abort && d.abort->load()) {
            errno = ECANCELED;
            return 0;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        struct pollfd p {d.fd, events, 0};
        // Short slices, so a stop is seen soon.
        int r = poll(&p, 1, static_cast<int>(left < 200 ? left : 200));
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

// Sends all of text; the number of bytes sent.
size_t send_all(Dialogue& d, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        if (wait_for(d, POLLOUT) != 1) break;
        ssize_t n = send(d.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    return sent;
}

bool send_line(Dialogue& d, const std::string& line, const char* what) {
    size_t sent = send_all(d, line);
    if (sent == line.size()) return true;
    int err = errno;
    fail(d, "%s failed: %zu, Expected: %zu, Error: %d %s", what, sent, line.size(), err, error_text(err));
    return false;
}

// Reads one line (without its line end) into line. false on a closed
// connection, a time-out or an overlong line, errno telling which.
bool read_line(Dialogue& d, std::string* line) {
    for (;;) {
        size_t lf = d.pending.find('\n');
        if (lf != std::string::npos) {
            line->assign(d.pending, 0, lf);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            d.pending.erase(0, lf + 1);
            return true;
        }
        if (d.pending.size() > SMTP_REPLY_LINE_MAX) {
            errno = EMSGSIZE;
            return false;
        }
        if (wait_for(d, POLLIN) != 1) return false;
        char buf[4096];
        ssize_t n = recv(d.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (n == 0) errno = ECONNRESET;
            return false;
        }
        d.pending.append(buf, static_cast<size_t>(n));
    }
}

// Reads a whole reply (every line of a multi-line one) and compares its code
// with the expected ones ("250" or "250,251"). 0, SMTP_ERR_CONNECT when
// nothing could be read, SMTP_ERR_REPLY_CODE on another code. The reply's
// last line goes to *last.
int valid_response(Dialogue& d, const char* expected, std::string* last) {
    std::string line;
    for (;;) {
        if (!read_line(d, &line)) {
            int err = errno;
            fail(d, "read failed: %d, error: %d %s", static_cast<int>(d.pending.size()), err, error_text(err));
            return SMTP_ERR_CONNECT;
        }
        // RFC 5321, 4.2.1: "NNN-text" continues the reply, "NNN text" or
        // "NNN" ends it.
        if (line.size() >= 4 && line[3] == '-') continue;
        break;
    }
    *last = line;
    std::string code = line.substr(0, 3);
    if (code.size() == 3) {
        for (const char* p = expected; *p; p += (p[3] == ',' ? 4 : 3))
            if (code.compare(0, 3, p, 3) == 0) return 0;
    }
    return SMTP_ERR_REPLY_CODE;
}

// A reply code check inside the dialogue: one log line naming the step.
int expect(Dialogue& d, const char* expected, const char* failure) {
    std::string last;
    int r = valid_response(d, expected, &last);
    if (r == SMTP_ERR_REPLY_CODE) {
        fail(d, "%s: %s", failure, last.c_str());
        return SMTP_ERR_DIALOGUE;
    }
    return r;
}

// This machine's name as the resolver gives it officially; the plain name
// when it does not resolve.
int helo_name(std::string* name, int* err) {
    char host[HOST_NAME_MAX + 1] = {0};
    if (gethostname(host, sizeof host - 1) != 0) {
        *err = errno;
        return SMTP_ERR_HOST_NAME;
    }
    struct addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    *name = host;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0) {
        if (res && res->ai_canonname && *res->ai_canonname) *name = res->ai_canonname;
        freeaddrinfo(res);
    }
    return 0;
}

int connect_to(Dialogue& d, const SMTPClientConfig& cfg) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    std::string port = std::to_string(cfg.port);
    if (cfg.server.empty() || getaddrinfo(cfg.server.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
        fail(d, "get host by name %s failed", cfg.server.c_str());
        return SMTP_ERR_RESOLVE;
    }
    d.fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (d.fd < 0) {
        int err = errno;
        freeaddrinfo(res);
        fail(d, "socket failed %d %s", err, error_text(err));
        return SMTP_ERR_SOCKET;
    }
    d.client->socket = d.fd;
    int r = connect(d.fd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    int err = 0;
    if (r != 0 && errno != EINPROGRESS) {
        err = errno;
    } else if (r != 0) {
        if (wait_for(d, POLLOUT) != 1) {
            err = errno;
        } else {
            socklen_t len = sizeof err;
            getsockopt(d.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
    }
    if (err) {
        fail(d, "connect failed %d %s", err, error_text(err));
        return SMTP_ERR_CONNECT;
    }
    if (vl_log_at(3)) CVLog_msg(kModule, "connect", "Connected to smtp server: %s", cfg.server.c_str());

    std::string last;
    if (valid_response(d, "220", &last) != 0) {
        fail(d, "greeting not as expected: %s", last.c_str());
        return SMTP_ERR_CONNECT;
    }
    if ((r = helo_name(&d.host, &err)) != 0) {
        fail(d, "get host name failed %d %s", err, error_text(err));
        return r;
    }
    std::string helo = "HELO " + d.host + "\r\n";
    size_t sent = send_all(d, helo);
    if (sent != helo.size()) {
        err = errno;
        fail(d, "helo send failed: sent(%zu) actual(%zu) error: %d %s", sent, helo.size(), err, error_text(err));
        return SMTP_ERR_SEND;
    }
    if (valid_response(d, "250", &last) != 0) {
        fail(d, "HELO not accepted: %s", last.c_str());
        return SMTP_ERR_CONNECT;
    }
    return 0;
}

// An address as the envelope carries it: in angle brackets.
std::string bracketed(const std::string& address) {
    if (!address.empty() && address.front() == '<' && address.back() == '>') return address;
    return "<" + address + ">";
}

std::string date_line() {
    time_t now = time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, "Date: %a, %d %b %Y %H:%M:%S %z\r\n", &tmv);
    return buf;
}

std::string message_id_line(const std::string& host) {
    unsigned char r[12];
    if (RAND_bytes(r, sizeof r) != 1) {
        for (unsigned char& b : r) b = static_cast<unsigned char>(rand());
    }
    return "Message-ID: <" + std::to_string(time(nullptr)) + "." + CVHex_lowerText(r, sizeof r) + "@" + host +
           ">\r\n";
}

// The steps of one dialogue after the names were checked; the first failure
// is kept in d.failure.
int run_dialogue(Dialogue& d, const SMTPClientConfig& cfg, const std::vector<std::string>& names,
                 const std::string& text) {
    int r = connect_to(d, cfg);
    if (r != 0) return r;

    if (!send_line(d, "MAIL FROM:" + bracketed(cfg.sender) + "\r\n", "write(mail from)")) return SMTP_ERR_SEND;
    if ((r = expect(d, "250", "invalid response")) != 0) return r;

    // A refused recipient does not cost the others their mail; with none
    // accepted the server refuses DATA.
    std::string to, refused;
    for (const std::string& name : names) {
        if (!send_line(d, "RCPT TO:" + bracketed(name) + "\r\n", "write(rcpt to)")) return SMTP_ERR_SEND;
        std::string last;
        r = valid_response(d, "250,251", &last);
        if (r == SMTP_ERR_CONNECT) return r;
        if (r != 0) {
            refused += (refused.empty() ? "" : ", ") + name + " (" + last + ")";
            continue;
        }
        if (!to.empty()) to += ", ";
        to += name;
    }
    if (!refused.empty()) fail(d, "invalid response(2): refused %s", refused.c_str());

    if (!send_line(d, "DATA\r\n", "write(data)")) return SMTP_ERR_SEND;
    if ((r = expect(d, "354", "invalid response(3)")) != 0) return r;

    // A mail without From is not a valid message: the envelope sender stands in.
    std::string head = cfg.fromLine.empty() ? "From: " + cfg.sender + "\r\n" : cfg.fromLine;
    head += "To: " + to + "\r\n";
    head += cfg.subjectLine;
    head += date_line();
    head += message_id_line(d.host);
    head += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n";
    head += "\r\n";
    // Header, body and the ending dot in one send: no small segment waits
    // for the peer's delayed acknowledgement.
    if (!send_line(d, head + SMTPClient_wireBody(text) + ".\r\n", "write(5)")) return SMTP_ERR_SEND;
    if ((r = expect(d, "250", "invalid response(4)")) != 0) return r;

    std::string last;
    if (!send_line(d, "QUIT\r\n", "write(quit)") || valid_response(d, "221", &last) != 0) {
        d.failure.clear();  // the mail went out: only the ending is reported
        fail(d, "disonnect failed");
        return SMTP_ERR_QUIT;
    }
    return refused.empty() ? 0 : SMTP_ERR_DIALOGUE;
}

int dialogue(SMTPClient* c, const SMTPClientMsg* m, int timeoutMs, const std::atomic<bool>* abort) {
    if (!c) return SMTP_ERR_NULL_CLIENT;
    if (!m) return SMTP_ERR_NO_MEMORY;
    SMTPClientConfig cfg;
    SMTPClient_config(c, &cfg);
    if (cfg.sender.empty()) cfg.sender = "Veltra";  // the default of an empty <from>

    // Names are checked before the server is bothered.
    std::vector<std::string> names;
    if (m->recipients) {
        SMTPRecipientList* l = m->recipients;
        for (SMTPRecipient* r = SMTPRecipientList_first(l); r; r = SMTPRecipientList_next(l)) {
            const char* n = SMTPRecipient_getName(r);
            names.emplace_back(n ? n : "");
            if (names.back().size() >= SMTP_RECIPIENT_MAX) {
                CVLog_error(kModule, "send_msg", "buffer to small (%d)", SMTP_ERR_NAME_TOO_LONG);
                return SMTP_ERR_NAME_TOO_LONG;
            }
        }
    }

    Dialogue d{c, -1, timeoutMs, abort, {}, {}, {}};
    int r = run_dialogue(d, cfg, names, m->text);
    // One line per mail that did not go out as it should, with its code.
    if (r != 0) CVLog_error(kModule, "send_msg", "%s (%d)", d.failure.empty() ? "failed" : d.failure.c_str(), r);
    return r;
}

void sender_thread(SMTPClientSender* s) {
    std::unique_lock<std::mutex> lk(s->mutex);
    for (;;) {
        s->cond.wait(lk, [s] { return !s->queue.empty() || s->stopping || s->dropped; });
        unsigned long dropped = s->dropped;
        s->dropped = 0;
        std::unique_ptr<SMTPClientMsg> m;
        if (!s->queue.empty() && !s->abort) {
            m = std::move(s->queue.front());
            s->queue.pop_front();
        }
        if (!m && s->stopping && !dropped) break;
        lk.unlock();
        if (dropped) CVLog_error(kModule, "sendMsg", "%lu alert mails dropped: queue full", dropped);
        if (m) dialogue(s->client, m.get(), s->timeoutMs, &s->abort);
        lk.lock();
    }
    if (!s->queue.empty())
        CVLog_error(kModule, "client_func", "%zu alert mails not sent at stop", s->queue.size());
    s->queue.clear();
    s->finished = true;
    s->done.notify_all();
}

void free_sender(SMTPClientSender* s) {
    if (!s) return;
    SMTPClient* c = s->client;
    // A client freed without a stop still ends its thread first.
    if (c && c->sender == s) SMTPClient_stop(c);
    delete s;
}

// The last queued mail when the new one can be merged into it.
SMTPClientMsg* merge_target(SMTPClientSender* s, const SMTPClientMsg* m) {
    if (s->queue.empty()) return nullptr;
    SMTPClientMsg* last = s->queue.back().get();
    if (last->text.size() + m->text.size() > SMTP_MERGED_MAX) return nullptr;
    int n = m->recipients ? SMTPRecipientList_count(m->recipients) : 0;
    int k = last->recipients ? SMTPRecipientList_count(last->recipients) : 0;
    if (n != k) return nullptr;
    if (n == 0) return last;
    SMTPRecipientList* a = last->recipients;
    SMTPRecipientList* b = m->recipients;
    for (SMTPRecipient *x = SMTPRecipientList_first(a), *y = SMTPRecipientList_first(b); x && y;
         x = SMTPRecipientList_next(a), y = SMTPRecipientList_next(b)) {
        const char* xn = SMTPRecipient_getName(x);
        const char* yn = SMTPRecipient_getName(y);
        if (strcmp(xn ? xn : "", yn ? yn : "") != 0) return nullptr;
    }
    return last;
}

}  // namespace

SMTPClientMsg::~SMTPClientMsg() { SMTPRecipientList_delete(recipients); }

SMTPClientMsg* SMTPClientMsg_new() {
    SMTPClientMsg* m = new (std::nothrow) SMTPClientMsg;
    if (!m) CVLog_osError(__LINE__, ENOMEM, "SMTPClientMsg", "new", "allocation error");
    return m;
}

void SMTPClientMsg_delete(SMTPClientMsg* m) { delete m; }

int SMTPClientMsg_setMsg(SMTPClientMsg* m, const char* text) {
    if (!m || !text) return 0;
    try {
        m->text = text;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

void SMTPClientMsg_setRecipients(SMTPClientMsg* m, SMTPRecipientList* recipients) {
    if (!m) return;
    if (m->recipients != recipients) SMTPRecipientList_delete(m->recipients);
    m->recipients = recipients;
}

std::string SMTPClient_wireBody(const std::string& text) {
    // RFC 5321, 4.5.2 (dot-stuffing) and 4.5.3.1.6 (1000 octets a line with CR LF).
    constexpr size_t kLineMax = 998;
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\r' || ch == '\n') {
            if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
            column = 0;
            continue;
        }
        if (column == kLineMax) {
            out += "\r\n";
            column = 0;
        }
        if (column == 0 && ch == '.') {
            out += '.';
            ++column;
        }
        out += ch;
        ++column;
    }
    if (column != 0 || out.empty()) out += "\r\n";
    return out;
}

int SMTPClient_send_msg(SMTPClient* c, const SMTPClientMsg* m, int timeoutMs) {
    return dialogue(c, m, timeoutMs, nullptr);
}

int SMTPClient_start(SMTPClient* c) {
    if (!c) return SMTP_ERR_NULL_CLIENT;
    if (c->sender) return 0;
    SMTPClientSender* s = new (std::nothrow) SMTPClientSender;
    if (!s) {
        CVLog_error(kModule, "start", "Unable to allocate memory");
        return SMTP_ERR_NO_MEMORY;
    }
    s->client = c;
    try {
        s->thread = std::thread(sender_thread, s);
    } catch (const std::exception&) {
        CVLog_error(kModule, "start", "could not start the sender thread");
        delete s;
        return SMTP_ERR_NO_MEMORY;
    }
    c->sender = s;
    c->freeSender = free_sender;
    return 0;
}

void SMTPClient_stop(SMTPClient* c) {
    if (!c || !c->sender) return;
    SMTPClientSender* s = c->sender;
    std::unique_lock<std::mutex> lk(s->mutex);
    if (!s->stopping) {
        s->stopping = true;
        s->cond.notify_all();
    }
    if (!s->done.wait_for(lk, std::chrono::milliseconds(s->graceMs), [s] { return s->finished; })) {
        s->abort = true;
        // Wakes a dialogue blocked on its socket at once.
        std::lock_guard<std::recursive_mutex> g(c->lock);
        int fd = c->socket.load();
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    lk.unlock();
    if (s->thread.joinable()) s->thread.join();
}

int SMTPClient_sendMsg(SMTPClient* c, SMTPClientMsg* m) {
    if (!c || !m || !c->sender) return 0;
    SMTPClientSender* s = c->sender;
    std::lock_guard<std::mutex> lk(s->mutex);
    if (s->stopping) return 0;
    try {
        if (s->queue.size() < SMTP_QUEUE_MAX) {
            s->queue.emplace_back(m);
        } else if (SMTPClientMsg* last = merge_target(s, m)) {
            last->text += m->text;
            delete m;
        } else {
            ++s->dropped;
            s->cond.notify_one();
            return 0;
        }
    } catch (const std::bad_alloc&) {
        CVLog_error(kModule, "sendMsg", "add failed");
        return 0;
    }
    s->cond.notify_one();
    return 1;
}

void SMTPClient_queueAlert(const char* text) {
    static const char* const kAlert = "VLAlertLog";
    if (!text) return;
    SMTPClient* c = vl_properties ? VLProperties_smtpClient(vl_properties) : nullptr;
    if (!c) {
        CVLog_error(kAlert, "write", "no smtp client");
        return;
    }
    SMTPRecipientList* list = VLProperties_smtpRecipientList(vl_properties);
    SMTPRecipientList* copy = list ? SMTPRecipientList_dup(list) : nullptr;
    if (!copy) {
        CVLog_error(kAlert, "write", "no recipient list(2)");
        return;
    }
    SMTPClientMsg* m = SMTPClientMsg_new();
    if (!m) {
        SMTPRecipientList_delete(copy);
        CVLog_error(kAlert, "write", "new failed");
        return;
    }
    SMTPClientMsg_setRecipients(m, copy);
    if (!SMTPClientMsg_setMsg(m, text)) {
        CVLog_error(kAlert, "write", "setMsg failed");
        SMTPClientMsg_delete(m);
        return;
    }
    if (!SMTPClient_sendMsg(c, m)) {
        // A full queue is reported by the sender, counted, once per burst.
        if (!c->sender) CVLog_error(kAlert, "write", "sendMsg failed");
        SMTPClientMsg_delete(m);
    }
}
