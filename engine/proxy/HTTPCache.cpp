#include "HTTPCache.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "CVLog.h"
#include "HTTPClientInfo.h"
#include "HTTPIO.h"
#include "HTTPSContext.h"
#include "VLProcess.h"
#include "VLProperties.h"

static const char* const MOD = "HTTPCache";

namespace {

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int thread_num(const HTTPCache* c) { return c->clientInfo ? HTTPClientInfo_threadNum(c->clientInfo) : 0; }
const char* client_ip(const HTTPCache* c) {
    return c->clientInfo ? HTTPClientInfo_clientIp(c->clientInfo) : "";
}

int keep_alive_ms() {
    long s = vl_properties ? VLProperties_keepAliveTimout(vl_properties) : 0;
    if (s <= 0) return HTTPCACHE_DEFAULT_WAIT_MS;
    if (s > 24L * 3600) s = 24L * 3600;
    return (int)(s * 1000);
}

// The time one wait may last now: the record's limit, for reads cut to the
// deadline. 0 means the deadline has passed.
int wait_limit(const HTTPCache* c, bool reading) {
    int ms = c->waitMs > 0 ? c->waitMs : keep_alive_ms();
    if (reading && c->deadline > 0) {
        int64_t left = c->deadline - now_ms();
        if (left <= 0) return 0;
        if (left < ms) ms = (int)left;
    }
    return ms;
}

// Waits until fd is ready for events. 1 ready, 0 timed out (lastError set),
// -1 failure (lastError set). The deadline bounds the waits of reads only.
int wait_fd(HTTPCache* c, int fd, short events, bool reading) {
    for (;;) {
        int ms = wait_limit(c, reading);
        if (ms <= 0) {
            c->lastError = ETIMEDOUT;
            return 0;
        }
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, ms);
        if (r > 0) return 1;
        if (r == 0) {
            c->lastError = ETIMEDOUT;
            return 0;
        }
        if (errno == EINTR) continue;
        c->lastError = errno;
        CVLog_error(MOD, "socket_check", "[%d:%s] poll error %d %s", thread_num(c), client_ip(c), errno,
                    strerror(errno));
        return -1;
    }
}

bool is_end_error(int err) {
    return err == ECONNRESET || err == ETIMEDOUT || err == EPIPE || err == ENOTCONN || err == ESHUTDOWN;
}

void print_ssl_errors(const char* function, const char* text) { HTTPSContext_printErrors(MOD, function, text); }

// The socket of an SSL handle is switched to non-blocking mode while the
// library works on it, so that a peer that sends half a record cannot hold
// the thread: every wait goes through wait_fd and its limits.
struct NonBlocking {
    int fd;
    int saved;
    explicit NonBlocking(int f) : fd(f), saved(f >= 0 ? fcntl(f, F_GETFL) : -1) {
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
    NonBlocking nb(fd);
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
            if (w == 0 && vl_log_at(3))
                CVLog_msg(MOD, "ssl_netread", "[%d:%s] %d %s", thread_num(c), client_ip(c), c->lastError,
                          strerror(c->lastError));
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
    NonBlocking nb(fd);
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
            return -1;
        }
        if (e == SSL_ERROR_SYSCALL && errno) c->lastError = errno;
        else {
            c->lastError = EIO;
            print_ssl_errors("writeBuffer", "Couldn't write");
        }
        return -1;
    }
    return n;
}

// Sends all n bytes on the plain socket: n, or -1 (lastError set). A peer
// that does not take data within the wait limit fails the send.
long long write_data(HTTPCache* c, const unsigned char* data, long long n) {
    long long done = 0;
    while (done < n) {
        ssize_t r = send(c->sockfd, data + done, (size_t)(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) {
            done += r;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_fd(c, c->sockfd, POLLOUT, false) == 1) continue;
            return -1;
        }
        c->lastError = errno;
        return -1;
    }
    return n;
}

// Receives up to n bytes on the plain socket after waiting for them: the
// number (0 when the peer closed), HTTPCACHE_EOF on time-out or reset, or
// HTTPCACHE_FAILED (lastError set in every failing case).
long long recv_some(HTTPCache* c, unsigned char* buf, long long n) {
    if (c->sockfd < 0) {
        c->lastError = EBADF;
        return HTTPCACHE_FAILED;
    }
    for (;;) {
        // Data that is already there is taken without a poll; the deadline
        // still ends the read first.
        if (wait_limit(c, true) <= 0) {
            c->lastError = ETIMEDOUT;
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

void log_end(HTTPCache* c, const char* function) {
    if (vl_log_at(3))
        CVLog_msg(MOD, function, "[%d:%s] %d %s", thread_num(c), client_ip(c), c->lastError, strerror(c->lastError));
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
        if (r == HTTPCACHE_FAILED)
            CVLog_error(MOD, "fill_input_buffer", "[%d:%s] error %d %s", thread_num(c), client_ip(c), c->lastError,
                        strerror(c->lastError));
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
            else
                CVLog_error(MOD, "read_data", "[%d:%s] error %d %s", thread_num(c), client_ip(c), c->lastError,
                            strerror(c->lastError));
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
    c->clientInfo = nullptr;
    c->waitMs = 0;
    c->deadline = 0;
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
    if (c->ssl) {
        if (n > 0 && ssl_write_all(c, in, n) != n) return HTTPCACHE_SHORT_WRITE;
        c->bytesWritten += n;
        return n;
    }
    if (c->sockfd < 0 && n > 0) {
        c->lastError = EBADF;
        return HTTPCACHE_SHORT_WRITE;
    }
    long long left = n;
    while (left > 0) {
        if (c->outputCount == HTTPCACHE_OUTPUT_SIZE) {
            long long r = write_data(c, c->output, c->outputCount);
            c->outputCount = 0;
            if (r < 0) return HTTPCACHE_SHORT_WRITE;
            if (left > HTTPCACHE_OUTPUT_SIZE) {
                // Large blocks go out from the caller's memory.
                if (write_data(c, in, left) != left) return HTTPCACHE_SHORT_WRITE;
                c->bytesWritten += n;
                return n;
            }
        }
        int room = HTTPCACHE_OUTPUT_SIZE - c->outputCount;
        int part = left < room ? (int)left : room;
        memcpy(c->output + c->outputCount, in, (size_t)part);
        c->outputCount += part;
        in += part;
        left -= part;
    }
    c->bytesWritten += n;
    return n;
}

int HTTPCache_flush(HTTPCache* c) {
    if (!c) return 0;
    c->lastError = 0;
    if (c->ssl || c->outputCount == 0) return 1;
    if (c->sockfd < 0) {
        c->outputCount = 0;
        c->lastError = EBADF;
        return 0;
    }
    long long r = write_data(c, c->output, c->outputCount);
    c->outputCount = 0;
    return r < 0 ? 0 : 1;
}

int HTTPCache_sockfd(const HTTPCache* c) { return c ? c->sockfd : -1; }

void HTTPCache_setSockfd(HTTPCache* c, int sockfd) {
    if (!c) return;
    c->sockfd = sockfd;
    c->readPos = 0;
    c->inputCount = 0;
    c->outputCount = 0;
    c->deadline = 0;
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

HTTPClientInfo* HTTPCache_clientInfo(const HTTPCache* c) { return c ? c->clientInfo : nullptr; }
void HTTPCache_setClientInfo(HTTPCache* c, HTTPClientInfo* info) {
    if (c) c->clientInfo = info;
}

void HTTPCache_setTimeout(HTTPCache* c, int ms) {
    if (c) c->waitMs = ms > 0 ? ms : 0;
}

void HTTPCache_setDeadline(HTTPCache* c, int ms) {
    if (c) c->deadline = ms > 0 ? now_ms() + ms : 0;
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
    if (!c) return -1;
    if (HTTPCache_pending(c) > 0) return 1;
    if (c->sockfd < 0) return -1;
    for (;;) {
        pollfd p{c->sockfd, POLLIN, 0};
        int r = poll(&p, 1, ms > 0 ? ms : 0);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno == EINTR) continue;
        c->lastError = errno;
        return -1;
    }
}

int HTTPIO_readLine(HTTPCache* c, char* buffer, int max) {
    if (!c || !buffer || max < 0) return HTTPCACHE_FAILED;
    int n = 0;
    while (n < max) {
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
