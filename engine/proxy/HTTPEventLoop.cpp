#include "HTTPEventLoop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "CVApp.h"
#include "CVLog.h"
#include "CVMemory.h"
#include "HTTPCache.h"
#include "HTTPConnection.h"
#include "HTTPSContext.h"
#include "HTTPStats.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStats.h"
#include "VLStatsLog.h"

static const char* const MOD = "HTTPAcceptThread";

namespace {

enum {
    kAcceptBatch = 64,        // accepts per readiness of the listener, so waiting connections get their turn
    kMaxEvents = 64,
    kTickMs = 1000,           // longest sleep: the stop flag is seen at least this often
    kPauseMs = 100,           // accepting rests this long when descriptors or memory run out
    kRetryMs = 100,           // a connection past its deadline with bytes unread is looked at again
    kSendBuffer = 256 * 1024, // a whole answer of usual size is taken by the kernel at once
};

// Marks the descriptors in the epoll sets that are not connections.
char kListenTag;
char kWakeTag;
char kStopTag;

bool stopping() { return CVApp_isStopping(vl_app); }

// Descriptors the process may hold, raised to the hard limit: every open
// connection needs one.
size_t descriptor_limit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
    if (rl.rlim_cur < rl.rlim_max) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1u << 20)) return 1u << 20;
    return (size_t)rl.rlim_cur;
}

// Open connections allowed: the descriptors left after every client thread's
// web-server socket and room for logs, learned-data files and the console.
size_t open_limit() {
    size_t fds = descriptor_limit();
    size_t threads = vl_properties ? (size_t)VLProperties_maxConnections(vl_properties) : 50;
    size_t reserve = 2 * threads + 256;
    return fds > reserve + 64 ? fds - reserve : 64;
}

// The lists; the caller holds the loop's lock. A connection is in the
// waiting list while it is live, in the ended list once the loop shut it
// down and until the thread that takes its last event ends it.
void link_tail(HTTPEventLoop* loop, HTTPConnection* conn) {
    conn->next = nullptr;
    conn->prev = loop->tail;
    if (loop->tail) loop->tail->next = conn;
    else loop->head = conn;
    loop->tail = conn;
    conn->waiting = true;
}

void unlink(HTTPEventLoop* loop, HTTPConnection* conn) {
    if (!conn->waiting) return;
    if (conn->ended.load() == HTTPCONNECTION_LIVE) {
        if (conn->prev) conn->prev->next = conn->next;
        else loop->head = conn->next;
        if (conn->next) conn->next->prev = conn->prev;
        else loop->tail = conn->prev;
    } else {
        if (conn->prev) conn->prev->next = conn->next;
        else loop->ended = conn->next;
        if (conn->next) conn->next->prev = conn->prev;
    }
    conn->prev = conn->next = nullptr;
    conn->waiting = false;
}

// Ends a waiting connection on the loop's behalf: it moves to the ended
// list and its socket is shut down, which wakes the thread that takes its
// event; that thread closes it. The loop itself never frees a connection a
// client thread may be about to take.
void retire(HTTPEventLoop* loop, HTTPConnection* conn, int why) {
    unlink(loop, conn);
    conn->ended.store(why);
    conn->prev = nullptr;
    conn->next = loop->ended;
    if (loop->ended) loop->ended->prev = conn;
    loop->ended = conn;
    conn->waiting = true;
    if (why == HTTPCONNECTION_EVICTED && conn->counted) {
        conn->counted = false;
        if (loop->open > 0) loop->open--;
    }
    shutdown(conn->fd, SHUT_RDWR);
}

// The waiting connection a new one replaces: the one waiting longest that
// no thread works on. The caller holds the lock.
HTTPConnection* victim(HTTPEventLoop* loop) {
    for (HTTPConnection* c = loop->head; c; c = c->next)
        if (!c->inHand.load()) return c;
    return nullptr;
}

// Watches the connection for its next bytes (or, for a TLS step that must
// write, for room to write), once; from then on another thread may take it.
// false when it cannot be watched: the caller still holds it.
bool arm(HTTPEventLoop* loop, HTTPConnection* conn, uint32_t events = EPOLLIN) {
    epoll_event ev{};
    ev.events = events | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = conn;
    // Everything about the connection is written before the call: the
    // moment it returns, another thread may have taken the connection.
    bool add = !conn->registered;
    conn->registered = true;
    conn->inHand.store(false);
    if (epoll_ctl(loop->connFd, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, conn->fd, &ev) == 0) return true;
    conn->registered = !add;
    conn->inHand.store(true);
    CVLog_error(MOD, "accept_func", "[%d:%s] epoll_ctl failed %d %s", loop->threadNum, conn->ip, errno,
                strerror(errno));
    return false;
}

// Ends a connection the caller holds: out of the lists, closed, freed.
void drop(HTTPEventLoop* loop, HTTPConnection* conn, bool timedOut) {
    {
        std::lock_guard<std::mutex> lock(loop->lock);
        unlink(loop, conn);
    }
    if (timedOut && !conn->input.empty())
        CVLog_error(MOD, "accept_func", "[%d:%s] request header not complete in time", loop->threadNum, conn->ip);
    HTTPEventLoop_finish(loop, conn, loop->threadNum);
}

// Watches a connection the caller holds again; ends it when it cannot be.
void rearm(HTTPEventLoop* loop, HTTPConnection* conn, uint32_t events = EPOLLIN) {
    if (!arm(loop, conn, events)) drop(loop, conn, false);
}

// A TLS failure that is only the peer going away is not logged.
bool quiet_ssl_end(int e) { return e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0); }

void ssl_failed(HTTPEventLoop* loop, HTTPConnection* conn, int e, const char* text) {
    if (quiet_ssl_end(e)) {
        ERR_clear_error();
        return;
    }
    char line[96];
    snprintf(line, sizeof line, "[%d:%s] %s", loop->threadNum, conn->ip, text);
    HTTPSContext_printErrors(MOD, "accept_func", line);
}

// Takes the TLS handshake as far as the bytes that came allow. true when it
// is done; false when it waits for the peer (armed again) or failed (the
// connection is ended). The header deadline bounds it like a request header.
bool handshake(HTTPEventLoop* loop, HTTPConnection* conn) {
    ERR_clear_error();
    int r = SSL_do_handshake(conn->ssl);
    if (r == 1) {
        conn->handshaking = false;
        if (vl_log_at(3)) {
            const SSL_CIPHER* cipher = SSL_get_current_cipher(conn->ssl);
            CVLog_msg(MOD, "accept_func", "[%d:%s] %s, cipher %s %s", loop->threadNum, conn->ip,
                      SSL_get_version(conn->ssl), SSL_CIPHER_get_version(cipher), SSL_CIPHER_get_name(cipher));
        }
        return true;
    }
    int e = SSL_get_error(conn->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        rearm(loop, conn, e == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT);
        return false;
    }
    ssl_failed(loop, conn, e, "Error calling accept");
    drop(loop, conn, false);
    return false;
}

// Reads at most room bytes of the connection: the number read; 0 when the
// connection waits for more (armed again); -1 when it ended (dropped).
// Through TLS every byte the library holds is read before waiting, since
// the socket does not show it.
ssize_t read_some(HTTPEventLoop* loop, HTTPConnection* conn, unsigned char* buf, size_t room) {
    if (!conn->ssl) {
        for (;;) {
            ssize_t r = recv(conn->fd, buf, room, MSG_DONTWAIT);
            if (r > 0) return r;
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                rearm(loop, conn);
                return 0;
            }
            drop(loop, conn, false);  // closed or reset before a request
            return -1;
        }
    }
    ERR_clear_error();
    int r = SSL_read(conn->ssl, buf, (int)room);
    if (r > 0) return r;
    int e = SSL_get_error(conn->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        rearm(loop, conn, e == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT);
        return 0;
    }
    ssl_failed(loop, conn, e, "Couldn't read ");
    drop(loop, conn, false);
    return -1;
}

// The connection's request header is complete: it leaves the waiting list
// for the thread that serves it.
bool ready(HTTPEventLoop* loop, HTTPConnection* conn) {
    std::lock_guard<std::mutex> lock(loop->lock);
    unlink(loop, conn);
    return true;
}

// The thread that took the connection's event reads what came. true when a
// request header is complete (or fills the input buffer of a client thread:
// the rest is read while serving, up to the same deadline): the connection
// is then the caller's. false when it waits for more (armed again) or ended.
bool take(HTTPEventLoop* loop, HTTPConnection* conn, unsigned char* buf) {
    conn->inHand.store(true);
    if (int why = conn->ended.load(); why != HTTPCONNECTION_LIVE) {
        drop(loop, conn, why == HTTPCONNECTION_TIMED_OUT);
        return false;
    }
    if (conn->handshaking && !handshake(loop, conn)) return false;
    for (;;) {
        size_t have = conn->input.size();
        if (have >= HTTPCACHE_INPUT_SIZE) return ready(loop, conn);
        size_t room = HTTPCACHE_INPUT_SIZE - have;
        ssize_t r = read_some(loop, conn, buf, room);
        if (r <= 0) return false;
        try {
            conn->input.append(reinterpret_cast<const char*>(buf), (size_t)r);
        } catch (const std::bad_alloc&) {
            CVLog_osError(__LINE__, ENOMEM, MOD, "accept_func", "allocation error");
            drop(loop, conn, false);
            return false;
        }
        const auto* data = reinterpret_cast<const unsigned char*>(conn->input.data());
        if (conn->input.size() >= HTTPCACHE_INPUT_SIZE ||
            HTTPCache_holdsHeaderIn(data, conn->input.size(), have > 3 ? have - 3 : 0))
            return ready(loop, conn);
        if (HTTPCache_nowMs() >= conn->deadline) {
            // Bytes that waited for a free thread came, but not the whole header.
            drop(loop, conn, true);
            return false;
        }
        if (!conn->ssl && (size_t)r < room) {
            rearm(loop, conn);
            return false;
        }
    }
}

void admit(HTTPEventLoop* loop, int fd, const sockaddr_in& sa) {
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(loop->lock);
        if (loop->open >= loop->openMax) {
            // At the limit the connection waiting longest gives way: a crowd
            // of idle or slow connections cannot keep a new browser out.
            if (HTTPConnection* v = victim(loop)) retire(loop, v, HTTPCONNECTION_EVICTED);
            else full = true;
        }
        if (!full) loop->open++;
    }
    if (full) {
        close(fd);
        return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int sndbuf = kSendBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    HTTPConnection* conn = HTTPConnection_new(fd, ip, loop->statsLog);
    if (!conn) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "accept_func", "allocation error");
        close(fd);
        std::lock_guard<std::mutex> lock(loop->lock);
        loop->open--;
        return;
    }
    conn->counted = true;
    VLStats_incConnections(vl_stats.load(std::memory_order_acquire));
    if (loop->sslCtx) {
        conn->ssl = SSL_new(loop->sslCtx);
        if (!conn->ssl || SSL_set_fd(conn->ssl, fd) != 1) {
            HTTPSContext_printErrors(MOD, "client_func", "ssl acclocation failed");
            HTTPEventLoop_finish(loop, conn, loop->threadNum);
            return;
        }
        SSL_set_accept_state(conn->ssl);
        conn->handshaking = true;
    }
    if (vl_log_at(1)) {
        CVLogClient client(ip);
        CVLog_msg(MOD, "client_func", "[%d:%s] new client on socket %d", loop->threadNum, ip, fd);
    }
    conn->deadline = HTTPCache_nowMs() + HTTPCache_keepAliveMs();
    {
        std::lock_guard<std::mutex> lock(loop->lock);
        link_tail(loop, conn);
    }
    conn->inHand.store(true);
    rearm(loop, conn);
}

// Accepts what the listener holds, up to a batch. false when accepting
// must rest (descriptors or memory ran out, or the listener is gone).
bool accept_batch(HTTPEventLoop* loop, int lfd) {
    for (int i = 0; i < kAcceptBatch && !stopping(); ++i) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int fd = accept4(lfd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            admit(loop, fd, sa);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // A descriptor comes free soonest from the connection waiting
            // longest: it is shut down now and closed by the thread that
            // takes its event while accepting rests.
            std::lock_guard<std::mutex> lock(loop->lock);
            if (HTTPConnection* v = victim(loop)) retire(loop, v, HTTPCONNECTION_EVICTED);
        }
        return false;
    }
    return true;
}

// Whether bytes wait on the socket that no thread has read yet.
bool bytes_waiting(int fd) {
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Shuts down the connections whose header deadline has passed; gives the
// time until the next deadline (at most kTickMs).
int expire(HTTPEventLoop* loop) {
    int64_t now = HTTPCache_nowMs();
    int next = kTickMs;
    std::lock_guard<std::mutex> lock(loop->lock);
    HTTPConnection* c = loop->head;
    while (c && c->deadline <= now) {
        HTTPConnection* following = c->next;
        // A thread works on it, or its bytes wait for a free thread: the
        // delay is the engine's. The second look covers a thread that took
        // the bytes between the first and the peek.
        if (c->inHand.load() || bytes_waiting(c->fd) || c->inHand.load()) next = kRetryMs;
        else retire(loop, c, HTTPCONNECTION_TIMED_OUT);
        c = following;
    }
    if (c && c->deadline - now < next) next = (int)(c->deadline - now);
    return next;
}

bool watch(int epollFd, int fd, void* tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = tag;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

}  // namespace

HTTPEventLoop* HTTPEventLoop_new() {
    HTTPEventLoop* loop = new (std::nothrow) HTTPEventLoop();
    if (!loop) return nullptr;
    loop->epollFd = epoll_create1(EPOLL_CLOEXEC);
    loop->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    loop->connFd = epoll_create1(EPOLL_CLOEXEC);
    loop->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->epollFd < 0 || loop->wakeFd < 0 || loop->connFd < 0 || loop->stopFd < 0 ||
        !watch(loop->epollFd, loop->wakeFd, &kWakeTag) || !watch(loop->connFd, loop->stopFd, &kStopTag)) {
        HTTPEventLoop_delete(loop);
        return nullptr;
    }
    return loop;
}

void HTTPEventLoop_delete(HTTPEventLoop* loop) {
    if (!loop) return;
    HTTPEventLoop_closeAll(loop);
    for (int fd : {loop->epollFd, loop->wakeFd, loop->connFd, loop->stopFd})
        if (fd >= 0) close(fd);
    delete loop;
}

void HTTPEventLoop_setStatsLog(HTTPEventLoop* loop, VLStatsLog* log) {
    if (loop) loop->statsLog = log;
}

void HTTPEventLoop_setSsl(HTTPEventLoop* loop, SSL_CTX* ctx) {
    if (loop) loop->sslCtx = ctx;
}

void HTTPEventLoop_wake(HTTPEventLoop* loop) {
    if (!loop || loop->wakeFd < 0) return;
    uint64_t one = 1;
    if (write(loop->wakeFd, &one, sizeof one) < 0) {
        // The counter is non-zero already: the loop wakes anyway.
    }
}

void HTTPEventLoop_stopWaiters(HTTPEventLoop* loop) {
    if (!loop || loop->stopFd < 0) return;
    // Never read back: the set reports it to every wait from now on.
    uint64_t one = 1;
    if (write(loop->stopFd, &one, sizeof one) < 0) {
        // Non-zero already.
    }
}

int HTTPEventLoop_run(HTTPEventLoop* loop, int lfd, int threadNum) {
    if (!loop || lfd < 0) return 0;
    loop->threadNum = threadNum;
    if (loop->openMax == 0) loop->openMax = open_limit();
    {
        std::lock_guard<std::mutex> lock(loop->lock);
        loop->closed = false;
    }
    int flags = fcntl(lfd, F_GETFL);
    if (flags >= 0) fcntl(lfd, F_SETFL, flags | O_NONBLOCK);
    bool listening = watch(loop->epollFd, lfd, &kListenTag);
    int64_t resumeAt = listening ? 0 : HTTPCache_nowMs() + kPauseMs;
    epoll_event events[kMaxEvents];
    int timeout = kTickMs;
    while (!stopping()) {
        if (resumeAt && timeout > kPauseMs) timeout = kPauseMs;
        int n = epoll_wait(loop->epollFd, events, kMaxEvents, timeout);
        if (n < 0 && errno != EINTR) {
            CVLog_error(MOD, "accept_func", "epoll wait failed %d %s", errno, strerror(errno));
            n = 0;
        }
        for (int i = 0; i < n && !stopping(); ++i) {
            if (events[i].data.ptr == &kWakeTag) {
                uint64_t value;
                if (read(loop->wakeFd, &value, sizeof value) < 0) {
                    // Already drained.
                }
            } else if (!accept_batch(loop, lfd)) {
                epoll_ctl(loop->epollFd, EPOLL_CTL_DEL, lfd, nullptr);
                listening = false;
                resumeAt = HTTPCache_nowMs() + kPauseMs;
            }
        }
        timeout = expire(loop);
        CVMemory_settle(HTTPCache_nowMs());
        if (!listening && resumeAt && HTTPCache_nowMs() >= resumeAt && !stopping()) {
            listening = watch(loop->epollFd, lfd, &kListenTag);
            resumeAt = listening ? 0 : HTTPCache_nowMs() + kPauseMs;
        }
    }
    if (listening) epoll_ctl(loop->epollFd, EPOLL_CTL_DEL, lfd, nullptr);
    std::lock_guard<std::mutex> lock(loop->lock);
    loop->closed = true;
    return 1;
}

HTTPConnection* HTTPEventLoop_next(HTTPEventLoop* loop, int ms) {
    if (!loop) return nullptr;
    // The bytes of one read; a header that comes in pieces is gathered in
    // the connection's input.
    static thread_local unsigned char buf[HTTPCACHE_INPUT_SIZE];
    epoll_event ev;
    int n = epoll_wait(loop->connFd, &ev, 1, ms);
    if (n < 0 && errno != EINTR) CVLog_error(MOD, "client_func", "epoll wait failed %d %s", errno, strerror(errno));
    if (n <= 0 || ev.data.ptr == &kStopTag) return nullptr;
    auto* conn = static_cast<HTTPConnection*>(ev.data.ptr);
    return take(loop, conn, buf) ? conn : nullptr;
}

void HTTPEventLoop_park(HTTPEventLoop* loop, HTTPConnection* conn) {
    if (!loop || !conn) return;
    conn->deadline = HTTPCache_nowMs() + HTTPCache_keepAliveMs();
    bool linked = false;
    {
        std::lock_guard<std::mutex> lock(loop->lock);
        if (!loop->closed && !stopping()) {
            link_tail(loop, conn);
            linked = true;
        }
    }
    if (!linked) {
        HTTPEventLoop_finish(loop, conn, loop->threadNum);
        return;
    }
    // Bytes the TLS library holds already do not show on the socket:
    // waiting for room to write makes the set report the connection at once.
    rearm(loop, conn, conn->ssl && SSL_has_pending(conn->ssl) ? EPOLLOUT : EPOLLIN);
}

void HTTPEventLoop_finish(HTTPEventLoop* loop, HTTPConnection* conn, int threadNum) {
    if (!conn) return;
    if (conn->fd >= 0 && conn->ssl && !conn->handshaking) {
        SSL_shutdown(conn->ssl);  // one try, without waiting: a courtesy
        ERR_clear_error();
    }
    // Closing takes it out of the epoll set too.
    if (conn->fd >= 0) close(conn->fd);
    conn->fd = -1;
    if (vl_log_at(1)) {
        CVLogClient client(conn->ip);
        CVLog_msg(MOD, "client_func", "[%d:%s] done", threadNum, conn->ip);
    }
    VLStats_decConnections(vl_stats.load(std::memory_order_acquire));
    if (loop && loop->statsLog && VLStatsLog_isEnabled(loop->statsLog))
        HTTPStats_flush(conn->stats, conn->ip, threadNum);
    if (loop) {
        std::lock_guard<std::mutex> lock(loop->lock);
        if (conn->counted && loop->open > 0) loop->open--;
    }
    HTTPConnection_delete(conn);
}

void HTTPEventLoop_closeAll(HTTPEventLoop* loop) {
    if (!loop) return;
    HTTPConnection* lists[2];
    {
        std::lock_guard<std::mutex> lock(loop->lock);
        lists[0] = loop->head;
        lists[1] = loop->ended;
        loop->head = loop->tail = loop->ended = nullptr;
    }
    for (HTTPConnection* list : lists) {
        while (list) {
            HTTPConnection* conn = list;
            list = conn->next;
            conn->next = conn->prev = nullptr;
            conn->waiting = false;
            HTTPEventLoop_finish(loop, conn, loop->threadNum);
        }
    }
}

size_t HTTPEventLoop_openCount(HTTPEventLoop* loop) {
    if (!loop) return 0;
    std::lock_guard<std::mutex> lock(loop->lock);
    return loop->open;
}
