#include "HTTPCache.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "CVLog.h"
#include "HTTPClientInfo.h"
#include "HTTPIO.h"
#include "HTTPSContext.h"
#include "VLProcess.h"
#include "VLProperties.h"

static const char* const MOD = "HTTPCache";

namespace {

int64_t now_ms() { return HTTPCache_nowMs(); }

// Readable while waits are interrupted (the engine stops); polled beside
// every socket a wait is for.
int interrupt_fd() {
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

int thread_num(const HTTPCache* c) { return c->clientInfo ? HTTPClientInfo_threadNum(c->clientInfo) : 0; }
const char* client_ip(const HTTPCache* c) {
    return c->clientInfo ? HTTPClientInfo_clientIp(c->clientInfo) : "";
}

// When reads of the record must be over: the header deadline, else the
// end the minimum rate allows for what came so far; 0 none.
int64_t read_end(const HTTPCache* c) {
    if (c->deadline > 0) return c->deadline;
    if (c->minRate > 0) return c->rateStart + c->rateGraceMs + (c->bytesRead - c->rateBase) * 1000 / c->minRate;
    return 0;
}

// The time one wait may last now: the record's limit, for reads cut to the
// deadline or the rate. 0 means that end has passed.
int wait_limit(const HTTPCache* c, bool reading) {
    int ms = c->waitMs > 0 ? c->waitMs : HTTPCache_keepAliveMs();
    if (reading) {
        if (int64_t end = read_end(c)) {
            int64_t left = end - now_ms();
            if (left <= 0) return 0;
            if (left < ms) ms = (int)left;
        }
    }
    return ms;
}

// A wait that ended without data: lastError is ETIMEDOUT, and a slow peer
// that ran out of its header deadline or rate is logged.
void timed_out(HTTPCache* c, bool reading) {
    c->lastError = ETIMEDOUT;
    if (!reading) return;
    int64_t end = read_end(c);
    if (!end || end > now_ms()) return;
    if (c->deadline > 0) {
        if (c->headerDeadline)
            CVLog_error(MOD, "fill", "[%d:%s] request header not complete in time", thread_num(c), client_ip(c));
    } else {
        CVLog_error(MOD, "fill", "[%d:%s] request body slower than %d bytes a second", thread_num(c), client_ip(c),
                    c->minRate);
    }
}

// Waits until fd is ready for events. 1 ready, 0 timed out or interrupted
// (lastError set), -1 failure (lastError set). The deadline and the rate
// bound the waits of reads only.
int wait_fd(HTTPCache* c, int fd, short events, bool reading) {
    int ms = wait_limit(c, reading);
    if (ms <= 0) {
        timed_out(c, reading);
        return 0;
    }
    int r = HTTPCache_pollFd(fd, events, ms);
    if (r > 0) return 1;
    if (r == 0) {
        if (errno == ECANCELED) c->lastError = ECANCELED;
        else timed_out(c, reading);
        return 0;
    }
    c->lastError = errno;
    CVLog_error(MOD, "socket_check", "[%d:%s] poll error %d %s", thread_num(c), client_ip(c), errno, strerror(errno));
    return HTTPCACHE_FAILED;
}

bool is_end_error(int err) {
    return err == ECONNRESET || err == ETIMEDOUT || err == EPIPE || err == ENOTCONN || err == ESHUTDOWN ||
           err == ECANCELED;
}

void print_ssl_errors(const char* function, const char* text) { HTTPSContext_printErrors(MOD, function, text); }

// A read that ended (time-out, reset) and one that failed, with lastError.
void log_end(HTTPCache* c, const char* function) {
    if (vl_log_at(3))
        CVLog_msg(MOD, function, "[%d:%s] %d %s", thread_num(c), client_ip(c), c->lastError, strerror(c->lastError));
}

void log_failure(HTTPCache* c, const char* function) {
    CVLog_error(MOD, function, "[%d:%s] error %d %s", thread_num(c), client_ip(c), c->lastError,
                strerror(c->lastError));
}

// The socket of an SSL handle is non-blocking while the library works on
// it, so that a peer that sends half a record cannot hold the thread: every
// wait goes through wait_fd and its limits. A socket the record knows to be
// non-blocking (a browser's) is left as it is: no system call.
struct NonBlocking {
    int fd;
    int saved;
    NonBlocking(const HTTPCache* c, int f) : fd(f), saved(-1) {
        if (c->socketNonBlocking || f < 0) return;
        saved = fcntl(f, F_GETFL);
        if (saved >= 0 && !(saved & O_NONBLOCK)) fcntl(fd, F_SETFL, saved | O_NONBLOCK);
    }
    ~NonBlocking() {
        if (saved >= 0 && !(saved & O_NONBLOCK)) fcntl(fd, F_SETFL, saved);
    }
};

// Reads what the SSL handle has, waiting for the first bytes only: the
// number read (above 0), HTTPCACHE_EOF at the end of data or on any
// failure, which is logged.
long long ssl_netread(HTTPCache* c, unsigned char* buf, long long n) {
    if (n <= 0) return 0;
    int fd = SSL_get_fd(c->ssl);
    NonBlocking nb(c, fd);
    long long total = 0;
    while (total < n) {
        int want = (int)(n - total > (1 << 30) ? (1 << 30) : n - total);
        ERR_clear_error();
        int r = SSL_read(c->ssl, buf + total, want);
        if (r > 0) {
            total += r;
            if (SSL_pending(c->ssl) <= 0) break;
            continue;
        }
        int e = SSL_get_error(c->ssl, r);
        if (total > 0 && (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)) break;
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int w = wait_fd(c, fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, true);
            if (w == 1) continue;
            if (w == 0) log_end(c, "ssl_netread");
            break;
        }
        if (e == SSL_ERROR_ZERO_RETURN) break;  // the peer closed the SSL connection
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            if (errno) c->lastError = errno;
            break;  // closed or reset without close-notify
        }
        print_ssl_errors("ssl_netread", "Couldn't read ");
        break;
    }
    return total > 0 ? total : HTTPCACHE_EOF;
}

// Writes all n bytes through the SSL handle: n, or -1 (lastError set).
long long ssl_write_all(HTTPCache* c, const unsigned char* data, long long n) {
    int fd = SSL_get_fd(c->ssl);
    NonBlocking nb(c, fd);
    long long done = 0;
    while (done < n) {
        int want = (int)(n - done > (1 << 30) ? (1 << 30) : n - done);
        ERR_clear_error();
        int r = SSL_write(c->ssl, data + done, want);
        if (r > 0) {
            done += r;
            continue;
        }
        int e = SSL_get_error(c->ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (wait_fd(c, fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, false) == 1) continue;
            return HTTPCACHE_FAILED;
        }
        if (e == SSL_ERROR_SYSCALL && errno) c->lastError = errno;
        else {
            c->lastError = EIO;
            print_ssl_errors("writeBuffer", "Couldn't write");
        }
        return HTTPCACHE_FAILED;
    }
    return n;
}

// Sends the first n bytes, then the second m bytes, in as few system calls
// as the socket takes them: n + m, or -1 (lastError set). A peer that does
// not take data within the wait limit fails the send.
long long write_two(HTTPCache* c, const unsigned char* first, long long n, const unsigned char* second, long long m) {
    iovec v[2] = {{const_cast<unsigned char*>(first), (size_t)n}, {const_cast<unsigned char*>(second), (size_t)m}};
    iovec* at = n > 0 ? v : v + 1;
    int count = n > 0 ? 2 : 1;
    long long left = n + m;
    while (left > 0) {
        msghdr msg{};
        msg.msg_iov = at;
        msg.msg_iovlen = (size_t)count;
        ssize_t r = sendmsg(c->sockfd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) {
            left -= r;
            while (count > 0 && (size_t)r >= at->iov_len) {
                r -= (ssize_t)at->iov_len;
                ++at;
                --count;
            }
            if (count > 0) {
                at->iov_base = static_cast<char*>(at->iov_base) + r;
                at->iov_len -= (size_t)r;
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_fd(c, c->sockfd, POLLOUT, false) == 1) continue;
            return HTTPCACHE_FAILED;
        }
        c->lastError = errno;
        return HTTPCACHE_FAILED;
    }
    return n + m;
}

long long write_data(HTTPCache* c, const unsigned char* data, long long n) { return write_two(c, nullptr, 0, data, n); }

// Sends the gathered output, then n bytes from the caller's memory, and
// empties the output buffer: true when all of it left.
bool send_after_output(HTTPCache* c, const unsigned char* data, long long n) {
    if (c->ssl) {
        // The gathered output is topped up to a whole buffer first, so
        // records leave full.
        long long fill = std::min<long long>(n, HTTPCACHE_OUTPUT_SIZE - c->outputCount);
        memcpy(c->output + c->outputCount, data, (size_t)fill);
        long long r = ssl_write_all(c, c->output, c->outputCount + fill);
        c->outputCount = 0;
        if (r >= 0 && n > fill) r = ssl_write_all(c, data + fill, n - fill);
        if (r < 0) return false;
        c->bytesWritten += n;
        return true;
    }
    long long r = write_two(c, c->output, c->outputCount, data, n);
    c->outputCount = 0;
    if (r < 0) return false;
    c->bytesWritten += n;
    return true;
}

// Receives up to n bytes on the plain socket after waiting for them: the
// number (0 when the peer closed), HTTPCACHE_EOF on time-out or reset, or
// HTTPCACHE_FAILED (lastError set in every failing case).
long long recv_some(HTTPCache* c, unsigned char* buf, long long n) {
    if (c->sockfd < 0) {
        c->lastError = EBADF;
        return HTTPCACHE_FAILED;
    }
    // A blocking socket with a receive time-out waits in the read itself
    // first: one system call where the answer is on its way, as a web
    // server's usually is. Deadlines and rates are not kept this way.
    if (c->blockingWaitMs > 0 && c->deadline == 0 && c->minRate == 0) {
        for (;;) {
            ssize_t r = recv(c->sockfd, buf, (size_t)n, 0);
            if (r >= 0) return r;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // the usual waits take over
            c->lastError = errno;
            return is_end_error(errno) ? HTTPCACHE_EOF : HTTPCACHE_FAILED;
        }
    }
    for (;;) {
        // Data that is already there is taken without a poll; the deadline
        // still ends the read first.
        if (wait_limit(c, true) <= 0) {
            timed_out(c, true);
            return HTTPCACHE_EOF;
        }
        ssize_t r = recv(c->sockfd, buf, (size_t)n, MSG_DONTWAIT);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            c->lastError = errno;
            return is_end_error(errno) ? HTTPCACHE_EOF : HTTPCACHE_FAILED;
        }
        int w = wait_fd(c, c->sockfd, POLLIN, true);
        if (w == 0) return HTTPCACHE_EOF;
        if (w < 0) return HTTPCACHE_FAILED;
    }
}

// Makes sure the input buffer holds bytes: their number, HTTPCACHE_EOF or
// HTTPCACHE_FAILED.
int fill_input_buffer(HTTPCache* c) {
    if (c->inputCount > 0) return c->inputCount;
    long long r;
    if (c->ssl) {
        r = ssl_netread(c, c->input, HTTPCACHE_INPUT_SIZE);
    } else {
        r = recv_some(c, c->input, HTTPCACHE_INPUT_SIZE);
        if (r == 0) return HTTPCACHE_EOF;
        if (r == HTTPCACHE_EOF) log_end(c, "fill_input_buffer");
        if (r == HTTPCACHE_FAILED) log_failure(c, "fill_input_buffer");
    }
    if (r <= 0) return (int)r;
    c->bytesRead += r;
    c->readPos = 0;
    c->inputCount = (int)r;
    return (int)r;
}

// Reads n bytes straight into the caller's memory: the number read (less
// than n only when the peer closed), or a negative result.
long long read_data(HTTPCache* c, unsigned char* buf, long long n) {
    long long total = 0;
    while (total < n) {
        long long r = recv_some(c, buf + total, n - total);
        if (r == 0) break;
        if (r < 0) {
            if (r == HTTPCACHE_EOF) log_end(c, "read_data");
            else log_failure(c, "read_data");
            return total > 0 ? total : r;
        }
        total += r;
        c->bytesRead += r;
    }
    return total;
}

}  // namespace

HTTPCache* HTTPCache_new() {
    HTTPCache* c = new (std::nothrow) HTTPCache;
    if (!c) {
        CVLog_osError(__LINE__, ENOMEM, MOD, "new", "allocation error");
        return nullptr;
    }
    c->sockfd = -1;
    c->lastError = 0;
    c->readPos = 0;
    c->inputCount = 0;
    c->outputCount = 0;
    c->bytesWritten = 0;
    c->bytesRead = 0;
    c->ssl = nullptr;
    c->socketNonBlocking = 0;
    c->blockingWaitMs = 0;
    c->clientInfo = nullptr;
    c->waitMs = 0;
    c->deadline = 0;
    c->headerDeadline = 0;
    c->minRate = 0;
    c->rateGraceMs = 0;
    c->rateStart = now_ms();
    c->rateBase = 0;
    return c;
}

void HTTPCache_delete(HTTPCache* c) {
    if (!c) return;
    HTTPCache_flush(c);
    delete c;
}

void HTTPCache_reset(HTTPCache* c) {
    if (!c) return;
    // Unread input is moved to the front so the whole buffer is free for
    // the next fill once it has been read.
    if (c->inputCount > 0 && c->readPos > 0) memmove(c->input, c->input + c->readPos, (size_t)c->inputCount);
    c->readPos = 0;
    c->outputCount = 0;
    c->bytesWritten = 0;
    c->bytesRead = 0;
    c->lastError = 0;
    c->deadline = 0;
    c->headerDeadline = 0;
    c->rateStart = now_ms();
    c->rateBase = 0;
}

int HTTPCache_readChar(HTTPCache* c) {
    if (!c) return HTTPCACHE_FAILED;
    c->lastError = 0;
    int r = fill_input_buffer(c);
    if (r == HTTPCACHE_EOF) return HTTPCACHE_EOF;
    if (r <= 0) return HTTPCACHE_FAILED;
    int ch = c->input[c->readPos];
    c->readPos++;
    c->inputCount--;
    return ch;
}

long long HTTPCache_readBuffer(HTTPCache* c, void* buffer, long long n) {
    if (!c || !buffer || n < 0) return HTTPCACHE_FAILED;
    c->lastError = 0;
    if (n == 0) return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (c->inputCount >= n) {
        memcpy(out, c->input + c->readPos, (size_t)n);
        c->readPos += (int)n;
        c->inputCount -= (int)n;
        return n;
    }
    long long buffered = c->inputCount;
    if (buffered > 0) memcpy(out, c->input + c->readPos, (size_t)buffered);
    c->readPos = 0;
    c->inputCount = 0;
    long long direct;
    if (c->ssl) {
        direct = ssl_netread(c, out + buffered, n - buffered);
        if (direct > 0) c->bytesRead += direct;
        else direct = 0;  // the SSL read ends the data on any failure
    } else {
        direct = read_data(c, out + buffered, n - buffered);
        if (direct < 0) {
            if (buffered > 0) return buffered;
            return direct;
        }
    }
    long long total = buffered + direct;
    return total > 0 ? total : HTTPCACHE_EOF;
}

long long HTTPCache_writeBuffer(HTTPCache* c, const void* data, long long n) {
    if (!c || n < 0 || (!data && n > 0)) return HTTPCACHE_SHORT_WRITE;
    c->lastError = 0;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    if (c->sockfd < 0 && !c->ssl && n > 0) {
        c->lastError = EBADF;
        return HTTPCACHE_SHORT_WRITE;
    }
    if (n <= HTTPCACHE_OUTPUT_SIZE - c->outputCount) {
        if (n > 0) memcpy(c->output + c->outputCount, in, (size_t)n);
        c->outputCount += (int)n;
        c->bytesWritten += n;
        return n;
    }
    // What does not fit leaves at once with what is gathered, in one call
    // and from the caller's memory.
    return send_after_output(c, in, n) ? n : HTTPCACHE_SHORT_WRITE;
}

int HTTPCache_flush(HTTPCache* c) {
    if (!c) return 0;
    c->lastError = 0;
    if (c->outputCount == 0) return 1;
    if (c->sockfd < 0 && !c->ssl) {
        c->outputCount = 0;
        c->lastError = EBADF;
        return 0;
    }
    // Over TLS the whole buffer leaves as few records in one call.
    long long r = c->ssl ? ssl_write_all(c, c->output, c->outputCount) : write_data(c, c->output, c->outputCount);
    c->outputCount = 0;
    return r < 0 ? 0 : 1;
}

int HTTPCache_sockfd(const HTTPCache* c) { return c ? c->sockfd : -1; }

void HTTPCache_setSockfd(HTTPCache* c, int sockfd) {
    if (!c) return;
    c->sockfd = sockfd;
    c->blockingWaitMs = 0;
    c->readPos = 0;
    c->inputCount = 0;
    c->outputCount = 0;
    c->deadline = 0;
    c->headerDeadline = 0;
    c->rateStart = now_ms();
    c->rateBase = c->bytesRead;
}

int HTTPCache_lastErrno(const HTTPCache* c) { return c ? c->lastError : 0; }
long long HTTPCache_bytesWritten(const HTTPCache* c) { return c ? c->bytesWritten : 0; }
long long HTTPCache_bytesRead(const HTTPCache* c) { return c ? c->bytesRead : 0; }
SSL* HTTPCache_ssl(const HTTPCache* c) { return c ? c->ssl : nullptr; }

void HTTPCache_setSsl(HTTPCache* c, SSL* ssl) {
    if (c && ssl) c->ssl = ssl;
}

void HTTPCache_clearSsl(HTTPCache* c) {
    if (c) c->ssl = nullptr;
}

void HTTPCache_setSocketNonBlocking(HTTPCache* c, int nonBlocking) {
    if (c) c->socketNonBlocking = nonBlocking ? 1 : 0;
}

void HTTPCache_setBlockingWait(HTTPCache* c, int ms) {
    if (c) c->blockingWaitMs = ms > 0 ? ms : 0;
}

HTTPClientInfo* HTTPCache_clientInfo(const HTTPCache* c) { return c ? c->clientInfo : nullptr; }
void HTTPCache_setClientInfo(HTTPCache* c, HTTPClientInfo* info) {
    if (c) c->clientInfo = info;
}

void HTTPCache_setTimeout(HTTPCache* c, int ms) {
    if (c) c->waitMs = ms > 0 ? ms : 0;
}

void HTTPCache_setDeadline(HTTPCache* c, int ms) {
    if (!c) return;
    c->deadline = ms > 0 ? now_ms() + ms : 0;
    c->headerDeadline = 0;
    if (ms <= 0) {
        c->rateStart = now_ms();
        c->rateBase = c->bytesRead;
    }
}

void HTTPCache_setHeaderDeadline(HTTPCache* c, int64_t atMs) {
    if (!c) return;
    c->deadline = atMs > 0 ? atMs : 0;
    c->headerDeadline = atMs > 0;
}

void HTTPCache_setMinRate(HTTPCache* c, int bytesPerSecond, int graceMs) {
    if (!c) return;
    c->minRate = bytesPerSecond > 0 ? bytesPerSecond : 0;
    c->rateGraceMs = graceMs > 0 ? graceMs : 0;
}

int64_t HTTPCache_nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int HTTPCache_keepAliveMs() {
    long s = vl_properties ? VLProperties_keepAliveTimout(vl_properties) : 0;
    if (s <= 0) return HTTPCACHE_DEFAULT_WAIT_MS;
    if (s > 24L * 3600) s = 24L * 3600;
    return (int)(s * 1000);
}

int HTTPCache_setInput(HTTPCache* c, const void* data, int n) {
    if (!c) return 0;
    if (n < 0 || !data) n = 0;
    if (n > HTTPCACHE_INPUT_SIZE) n = HTTPCACHE_INPUT_SIZE;
    if (n > 0) memcpy(c->input, data, (size_t)n);
    c->readPos = 0;
    c->inputCount = n;
    c->bytesRead += n;
    return n;
}

int HTTPCache_unread(const HTTPCache* c, const unsigned char** data) {
    if (!c) {
        if (data) *data = nullptr;
        return 0;
    }
    if (data) *data = c->input + c->readPos;
    return c->inputCount;
}

int HTTPCache_holdsHeaderIn(const unsigned char* data, size_t n, size_t from) {
    if (!data) return 0;
    // Line ends are LF, carriage returns are dropped, so the header ends at
    // an LF that follows an LF (perhaps with a CR between) or starts the data.
    for (size_t i = from; i < n;) {
        const void* hit = memchr(data + i, '\n', n - i);
        if (!hit) return 0;
        size_t at = (size_t)(static_cast<const unsigned char*>(hit) - data);
        size_t j = at;
        if (j > 0 && data[j - 1] == '\r') --j;
        if (j == 0 || data[j - 1] == '\n') return 1;
        i = at + 1;
    }
    return 0;
}

int HTTPCache_holdsHeader(const HTTPCache* c) {
    if (!c || c->inputCount <= 0) return 0;
    return HTTPCache_holdsHeaderIn(c->input + c->readPos, (size_t)c->inputCount, 0);
}

void HTTPCache_interruptWaits() {
    uint64_t one = 1;
    if (interrupt_fd() >= 0 && write(interrupt_fd(), &one, sizeof one) < 0) {
        // Already signalled far enough: the counter only has to be non-zero.
    }
}

void HTTPCache_resumeWaits() {
    uint64_t value;
    if (interrupt_fd() >= 0 && read(interrupt_fd(), &value, sizeof value) < 0) {
        // Nothing was signalled.
    }
}

int HTTPCache_pollFd(int fd, short events, int ms) {
    pollfd p[2] = {{fd, events, 0}, {interrupt_fd(), POLLIN, 0}};
    nfds_t count = p[1].fd >= 0 ? 2 : 1;
    for (;;) {
        int r = poll(p, count, ms);
        if (r > 0) {
            if (count == 2 && p[1].revents) {
                errno = ECANCELED;
                return 0;
            }
            return 1;
        }
        if (r == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        if (errno != EINTR) return HTTPCACHE_FAILED;
    }
}

int HTTPCache_pending(const HTTPCache* c) {
    if (!c) return 0;
    int n = c->inputCount;
    if (c->ssl) {
        int p = SSL_pending(c->ssl);
        if (p > 0) n += p;
    }
    return n;
}

int HTTPCache_waitForData(HTTPCache* c, int ms) {
    if (!c) return HTTPCACHE_FAILED;
    if (HTTPCache_pending(c) > 0) return 1;
    if (c->sockfd < 0) return HTTPCACHE_FAILED;
    int r = HTTPCache_pollFd(c->sockfd, POLLIN, ms > 0 ? ms : 0);
    if (r < 0) c->lastError = errno;
    if (r == 1 && c->ssl) {
        // TLS records that carry no data (session tickets after the
        // handshake) make the socket readable: only data or the end counts.
        NonBlocking nb(c, c->sockfd);
        unsigned char b;
        ERR_clear_error();
        int p = SSL_peek(c->ssl, &b, 1);
        if (p <= 0) {
            int e = SSL_get_error(c->ssl, p);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return 0;
            }
        }
    }
    return r;
}

namespace {

enum : long long { kRelayBlock = 64 * 1024, kPipeSize = 1024 * 1024 };

// The pipe a thread moves socket data through; -1 when none can be made.
struct RelayPipe {
    int fd[2] = {-1, -1};
    RelayPipe() {
        if (pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0) {
            fd[0] = fd[1] = -1;
            return;
        }
        fcntl(fd[1], F_SETPIPE_SZ, (int)kPipeSize);
    }
    ~RelayPipe() {
        if (fd[0] >= 0) close(fd[0]);
        if (fd[1] >= 0) close(fd[1]);
    }
};

// Splices up to n bytes from one socket into the pipe or out of it: the
// number moved (0 at the end of the data), or -1 (lastError of c set).
long long splice_some(HTTPCache* c, int in, int out, long long n, int waitFd, short events, bool reading) {
    for (;;) {
        ssize_t r = splice(in, nullptr, out, nullptr, (size_t)n, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_fd(c, waitFd, events, reading) == 1) continue;
            return HTTPCACHE_FAILED;
        }
        c->lastError = errno;
        return HTTPCACHE_FAILED;
    }
}

// The spliced part of HTTPCache_relay: moved bytes, or HTTPCACHE_SHORT_WRITE.
long long splice_relay(HTTPCache* from, HTTPCache* to, long long n, const RelayPipe& p) {
    long long moved = 0;
    while (moved < n) {
        long long want = n - moved < kPipeSize ? n - moved : kPipeSize;
        long long got = splice_some(from, from->sockfd, p.fd[1], want, from->sockfd, POLLIN, true);
        if (got <= 0) {
            if (got == 0) from->lastError = 0;
            break;
        }
        from->bytesRead += got;
        for (long long left = got; left > 0;) {
            long long put = splice_some(to, p.fd[0], to->sockfd, left, to->sockfd, POLLOUT, false);
            if (put <= 0) {
                // Bytes left in the pipe belong to no one: empty it for the next use.
                char sink[4096];
                while (read(p.fd[0], sink, sizeof sink) > 0) {
                }
                return HTTPCACHE_SHORT_WRITE;
            }
            left -= put;
            to->bytesWritten += put;
        }
        moved += got;
    }
    return moved;
}

}  // namespace

long long HTTPCache_relay(HTTPCache* from, HTTPCache* to, long long n) {
    if (!from || !to || n < 0) return HTTPCACHE_SHORT_WRITE;
    from->lastError = 0;
    to->lastError = 0;
    long long moved = 0;
    // Gathered output and buffered input leave together.
    long long buffered = from->inputCount < n ? from->inputCount : n;
    if (buffered > 0 || to->outputCount > 0) {
        if (to->outputCount + buffered <= HTTPCACHE_OUTPUT_SIZE) {
            if (HTTPCache_writeBuffer(to, from->input + from->readPos, buffered) != buffered)
                return HTTPCACHE_SHORT_WRITE;
        } else if (!send_after_output(to, from->input + from->readPos, buffered)) {
            return HTTPCACHE_SHORT_WRITE;
        }
        from->readPos += (int)buffered;
        from->inputCount -= (int)buffered;
        moved = buffered;
    }
    if (moved == n) return n;
    if (!HTTPCache_flush(to)) return HTTPCACHE_SHORT_WRITE;
    if (!from->ssl && !to->ssl && from->sockfd >= 0 && to->sockfd >= 0) {
        static thread_local RelayPipe pipe;
        if (pipe.fd[0] >= 0) {
            long long r = splice_relay(from, to, n - moved, pipe);
            return r < 0 ? r : moved + r;
        }
    }
    static thread_local std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kRelayBlock]);
    if (!block) return moved;
    while (moved < n) {
        long long want = n - moved < kRelayBlock ? n - moved : kRelayBlock;
        long long got = HTTPCache_readBuffer(from, block.get(), want);
        if (got < 1) break;
        if (HTTPCache_writeBuffer(to, block.get(), got) != got) return HTTPCACHE_SHORT_WRITE;
        moved += got;
    }
    return moved;
}

int HTTPIO_readLine(HTTPCache* c, char* buffer, int max) {
    if (!c || !buffer || max < 0) return HTTPCACHE_FAILED;
    int n = 0;
    while (n < max) {
        if (c->inputCount > 0) {
            // Straight from what is buffered, without a call per byte.
            // No more bytes are looked at than could be stored, so the
            // limit holds whatever number of carriage returns is skipped.
            const unsigned char* in = c->input + c->readPos;
            const int look = std::min(c->inputCount, max - n);
            const auto* nl = static_cast<const unsigned char*>(memchr(in, '\n', (size_t)look));
            const int length = nl ? (int)(nl - in) : look;
            for (int j = 0; j < length;) {
                const auto* cr = static_cast<const unsigned char*>(memchr(in + j, '\r', (size_t)(length - j)));
                const int part = cr ? (int)(cr - (in + j)) : length - j;
                memcpy(buffer + n, in + j, (size_t)part);
                n += part;
                j += part + (cr ? 1 : 0);
            }
            const bool end = nl != nullptr;
            const int i = length + (end ? 1 : 0);
            c->readPos += i;
            c->inputCount -= i;
            c->lastError = 0;
            if (end) break;
            continue;
        }
        int ch = HTTPCache_readChar(c);
        if (ch == HTTPCACHE_EOF) return HTTPCACHE_EOF;
        if (ch < 0) {
            CVLog_error("HTTPIO", "readLine", "[%d:%s] read char failed", thread_num(c), client_ip(c));
            return HTTPCACHE_FAILED;
        }
        if (ch == '\n') break;
        if (ch == '\r') continue;
        buffer[n++] = (char)ch;
    }
    buffer[n] = '\0';
    return n;
}

long long HTTPIO_readBuffer(HTTPCache* c, void* buffer, long long n) {
    if (!c || !buffer || n <= 0) return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    long long got = 0;
    while (got < n) {
        long long r = HTTPCache_readBuffer(c, out + got, n - got);
        if (r < 1) break;
        got += r;
    }
    return got;
}
