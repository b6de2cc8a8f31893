#include "HTTPIO.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "CVLog.h"
#include "HTTPHeader.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "HTTPSContext.h"
#include "VLProcess.h"
#include "VLProperties.h"

static const char* const MOD = "HTTPIO";

namespace {

// Written by HTTPIO_new before any client thread starts, read-only afterwards.
struct Server {
    std::string host;
    unsigned short port = 80;
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    std::string addressText;
    bool resolved = false;
};
Server server;
std::atomic<int> backendTimeoutMs{HTTPIO_DEFAULT_BACKEND_TIMEOUT_MS};

}  // namespace

int HTTPIO_parse_remote_URL(const char* name, unsigned short port) {
    std::string text = name ? name : "";
    size_t pos = 0;
    if (strncasecmp(text.c_str(), "http://", 7) == 0) pos = 7;
    size_t end;
    std::string host;
    if (pos < text.size() && text[pos] == '[') {
        // A bracketed IPv6 address holds colons of its own.
        size_t close = text.find(']', pos);
        if (close == std::string::npos) close = text.size();
        host = text.substr(pos + 1, close - pos - 1);
        end = close < text.size() ? close + 1 : close;
    } else {
        end = text.find_first_of(":/", pos);
        if (end == std::string::npos) end = text.size();
        host = text.substr(pos, end - pos);
    }
    server.host = host;
    server.port = port;
    if (end < text.size() && text[end] == ':') {
        size_t d = end + 1;
        unsigned long value = 0;
        size_t digits = 0;
        while (d < text.size() && text[d] >= '0' && text[d] <= '9' && digits < 6) {
            value = value * 10 + (unsigned long)(text[d] - '0');
            d++;
            digits++;
        }
        bool ends = d == text.size() || text[d] == '/';
        if (digits == 0 || !ends || value == 0 || value > 65535) {
            CVLog_error(MOD, "parse_remote_URL", "invalid port in url: %d", (int)server.port);
            return HTTPOUTCOME_BAD_PORT;
        }
        server.port = (unsigned short)value;
    }
    return 0;
}

int HTTPIO_init(const char* name, unsigned short port) {
    server = Server();
    int r = HTTPIO_parse_remote_URL(name, port);
    if (r != 0) return r;
    if (vl_log_at(3)) CVLog_msg(MOD, "new", "web server name %s, port %d", server.host.c_str(), (int)server.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int e = getaddrinfo(server.host.c_str(), nullptr, &hints, &found);
    if (e != 0 || !found) {
        CVLog_error(MOD, "new", "get host by name failed: %d %s", e, gai_strerror(e));
        return HTTPOUTCOME_NO_ADDRESS;
    }
    memcpy(&server.address, found->ai_addr, found->ai_addrlen);
    server.addressLength = found->ai_addrlen;
    server.resolved = true;
    char text[INET6_ADDRSTRLEN] = "";
    if (found->ai_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    else if (found->ai_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, text, sizeof text);
    server.addressText = text;
    freeaddrinfo(found);
    return 0;
}

int HTTPIO_new() {
    const char* name = vl_properties ? VLProperties_webServerName(vl_properties) : nullptr;
    unsigned short port = vl_properties ? VLProperties_serverPort(vl_properties) : 80;
    return HTTPIO_init(name, port ? port : 80);
}

void HTTPIO_delete() {}

const char* HTTPIO_hostName() { return server.host.c_str(); }
unsigned short HTTPIO_port() { return server.port; }
const char* HTTPIO_addressText() { return server.addressText.c_str(); }

int HTTPIO_isServerAuthority(const char* scheme, const char* host, const char* portText) {
    if (!host || !*host || server.host.empty()) return 0;
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    bool same = strcasecmp(name.c_str(), server.host.c_str()) == 0 ||
                (!server.addressText.empty() && strcasecmp(name.c_str(), server.addressText.c_str()) == 0);
    if (!same) return 0;
    unsigned long port = 80;
    if (portText && *portText) {
        if (strlen(portText) > 5 || strspn(portText, "0123456789") != strlen(portText)) return 0;
        port = strtoul(portText, nullptr, 10);
    } else if (scheme && strncasecmp(scheme, "https", 5) == 0) {
        port = 443;
    }
    return port == server.port ? 1 : 0;
}

void HTTPIO_setBackendTimeout(int ms) { backendTimeoutMs = ms > 0 ? ms : HTTPIO_DEFAULT_BACKEND_TIMEOUT_MS; }
int HTTPIO_backendTimeout() { return backendTimeoutMs; }

int HTTPIO_sendContinue(HTTPCache* client) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (HTTPCache_writeBuffer(client, kContinue, (long long)sizeof kContinue - 1) != (long long)sizeof kContinue - 1)
        return 0;
    return HTTPCache_flush(client);
}

static int set_mode(int sock, bool nonBlocking) {
    int flags = fcntl(sock, F_GETFL);
    if (flags >= 0) {
        int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (wanted == flags || fcntl(sock, F_SETFL, wanted) == 0) return 1;
    }
    CVLog_error(MOD, nonBlocking ? "setNonBlocking" : "setBlocking", "ioctlsocket failed %d %s", errno,
                strerror(errno));
    return 0;
}

int HTTPIO_setNonBlocking(int sock) { return set_mode(sock, true); }
int HTTPIO_setBlocking(int sock) { return set_mode(sock, false); }

int HTTPIO_setLinger(int sock) {
    linger l{1, 0};
    if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
        CVLog_error(MOD, "setLinger", "setsockopt failed %d %s", errno, strerror(errno));
        return HTTPOUTCOME_SET_LINGER;
    }
    return 0;
}

// ---- Carrying a request ----

namespace {

int tnum(HTTPRequest* r) { return HTTPRequest_threadNum(r); }
const char* cip(HTTPRequest* r) { return HTTPRequest_clientIp(r); }

void print_ssl_errors(const char* function, const char* text) { HTTPSContext_printErrors(MOD, function, text); }

// Requests that may be sent twice without changing their outcome.
bool idempotent(const char* method) {
    static const char* const kMethods[] = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
    for (const char* m : kMethods)
        if (method && strcasecmp(method, m) == 0) return true;
    return false;
}

// The first part of every wait for the web server, spent in the read
// itself (the socket's receive time-out), so an answer on its way costs one
// system call; the rest of the wait polls and sees the engine stop.
constexpr int kBlockingWaitMs = 100;

// How long after an answer a connection is reused without looking at it.
constexpr int64_t kFreshMs = 1000;

// The connection this thread opened last, when it has the receive time-out.
thread_local int timedFd = -1;

// The connection of this thread that answered last, and when.
thread_local int lastAnswerFd = -1;
thread_local int64_t lastAnswerMs = 0;

bool recently_answered(int sock) {
    return sock == lastAnswerFd && HTTPCache_nowMs() - lastAnswerMs < kFreshMs;
}

void answered(int sock) {
    lastAnswerFd = sock;
    lastAnswerMs = HTTPCache_nowMs();
}

// Waits until sock is ready for events, at most ms: true when ready.
bool wait_socket(int sock, short events, int ms) {
    for (;;) {
        pollfd p{sock, events, 0};
        int r = poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

// connect with a time limit, so a web server that does not answer cannot
// hold the client thread. 0, or -1 with errno set.
int connect_within(int sock, const sockaddr* address, socklen_t length, int ms) {
    if (!HTTPIO_setNonBlocking(sock)) return -1;
    int r = connect(sock, address, length);
    if (r != 0 && errno == EINPROGRESS) {
        if (wait_socket(sock, POLLOUT, ms)) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            r = err == 0 ? 0 : -1;
            errno = err;
        }
    }
    int saved = errno;
    HTTPIO_setBlocking(sock);
    errno = saved;
    return r;
}

// A fresh TLS handle toward the web server on the server side of r: its
// certificate must be valid for the web server's name (or address), which
// is also sent as the server name. None after logging why.
SSL* new_server_ssl(HTTPRequest* r) {
    HTTPCache* cache = HTTPRequest_serverCache(r);
    if (SSL* old = HTTPCache_ssl(cache)) {
        SSL_free(old);
        HTTPCache_clearSsl(cache);
    }
    SSL_CTX* ctx = HTTPSContext_getClientContext(vl_properties ? VLProperties_sslContext(vl_properties) : nullptr);
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!ssl) {
        print_ssl_errors("connect2remote_server", "ssl acclocation(2) failed");
        return nullptr;
    }
    HTTPCache_setSsl(cache, ssl);
    const char* name = server.host.c_str();
    in6_addr ip{};
    bool literal = inet_pton(AF_INET, name, &ip) == 1 || inet_pton(AF_INET6, name, &ip) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, name) : SSL_set1_host(ssl, name);
    if (ok == 1 && !literal) ok = SSL_set_tlsext_host_name(ssl, name) == 1 ? 1 : 0;
    if (ok != 1) {
        print_ssl_errors("connect2remote_server", "ssl host name failed");
        return nullptr;
    }
    return ssl;
}

// The client side of the SSL handshake toward the web server on a fresh
// socket. true on success; a certificate that is not accepted is logged
// with the reason.
bool ssl_connect(HTTPRequest* r, int sock) {
    SSL* ssl = new_server_ssl(r);
    if (!ssl) return false;
    ERR_clear_error();
    if (SSL_set_fd(ssl, sock) != 1) {
        print_ssl_errors("connect2remote_server", "SSL set failed");
        return false;
    }
    if (!HTTPIO_setNonBlocking(sock)) return false;
    int ms = HTTPIO_backendTimeout();
    int result;
    for (;;) {
        result = SSL_connect(ssl);
        if (result == 1) break;
        int e = SSL_get_error(ssl, result);
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
            wait_socket(sock, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, ms))
            continue;
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            CVLog_error(MOD, "connect2remote_server", "[%d:%s] web server certificate not accepted: %s", tnum(r),
                        cip(r), X509_verify_cert_error_string(verify));
        } else if (e == SSL_ERROR_ZERO_RETURN) {
            SSL_shutdown(ssl);
        } else {
            print_ssl_errors("connect2remote_server", "Error calling accept");
        }
        break;
    }
    HTTPIO_setBlocking(sock);
    if (result != 1) return false;
    if (vl_log_at(3)) {
        const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
        CVLog_msg(MOD, "connect2remote_server", "[%d:%s] %s, cipher %s %s", tnum(r), cip(r), SSL_get_version(ssl),
                  SSL_CIPHER_get_version(cipher), SSL_CIPHER_get_name(cipher));
    }
    return true;
}

// Whether the web server has begun to answer (or closed) while the request
// is still being sent: it will not read the rest, and whatever it does with
// the bytes it did not read, they must not reach it.
bool answered_early(HTTPRequest* r) {
    if (HTTPCache_waitForData(HTTPRequest_serverCache(r), 0) == 0) return false;
    if (vl_log_at(2)) CVLog_msg(MOD, "send_to_server", "[%d:%s] answer before the whole request was sent", tnum(r), cip(r));
    HTTPRequest_setSentInPart(r, 1);
    return true;
}

// Writes the body after the header: the held one, or the browser's bytes as
// they arrive. Before each piece after the first the web server's side is
// looked at; an early answer ends the sending (the request is marked sent in
// part and the answer is read). 0 or a negative result.
int send_body(HTTPRequest* r, const char* held, long long length) {
    enum { kPiece = 16384 };
    HTTPCache* cache = HTTPRequest_serverCache(r);
    HTTPCache* client = HTTPRequest_clientCache(r);
    char piece[kPiece];
    bool failed = false;
    for (long long sent = 0; sent < length && !failed;) {
        long long n = std::min<long long>(kPiece, length - sent);
        const char* data = held ? held + sent : piece;
        if (!held) {
            // What came so far goes out before waiting for more.
            int pending = HTTPCache_pending(client);
            if (pending > 0) {
                n = std::min<long long>(n, pending);
            } else if (!HTTPCache_flush(cache)) {
                failed = true;
                break;
            }
            n = HTTPCache_readBuffer(client, piece, n);
            if (n < 1) {
                CVLog_error(MOD, "send_to_server", "[%d:%s] body ended after %lld of %lld bytes", tnum(r), cip(r), sent,
                            length);
                return HTTPOUTCOME_BODY_CUT;
            }
        }
        if (sent > 0 && answered_early(r)) return 0;
        failed = HTTPCache_writeBuffer(cache, data, n) != n;
        sent += n;
    }
    // A web server that answers and closes makes the write fail: its answer
    // is still the answer.
    if (!failed || answered_early(r)) return 0;
    int e = HTTPCache_lastErrno(cache);
    CVLog_error(MOD, "send_to_server", "[%d:%s] error writing data %d %s", tnum(r), cip(r), e, strerror(e));
    return HTTPOUTCOME_WRITE_FAILED;
}

// Opens (or reuses) the connection and writes the request. reused tells
// whether an earlier request of the browser connection used it already;
// waitMs above 0 bounds the exchange instead of the backend time-out.
int send_request(HTTPRequest* r, bool& reused, int waitMs = 0) {
    reused = false;
    HTTPHeader* header = HTTPRequest_header(r);
    HTTPCache* cache = HTTPRequest_serverCache(r);
    const char* text = HTTPHeader_headerStr(header);
    if (!text) {
        CVLog_error(MOD, "send_to_server", "[%d:%s] header str failed", tnum(r), cip(r));
        return HTTPOUTCOME_NO_MEMORY;
    }
    long long length = HTTPHeader_length(header);
    const char* body = HTTPRequest_body(r);
    const bool streamed = HTTPRequest_streamedBody(r) != 0;
    if (length > 0 && !streamed && (!body || HTTPRequest_bodyLength(r) < length)) {
        // Sending fewer bytes than announced would leave the web server
        // waiting and the connection out of step.
        CVLog_error(MOD, "send_to_server", "[%d:%s] body shorter than its length (%lld)", tnum(r), cip(r), length);
        return HTTPOUTCOME_NO_MEMORY;
    }

    int sock = HTTPRequest_serverSockfd(r);
    if (HTTPHeader_keepAlive(header) && sock >= 0) {
        // An idle connection has nothing to read: anything there is the
        // server's close or bytes of an earlier answer, and either way the
        // connection can no longer carry a request. A request that may be
        // sent twice skips the look on a connection that answered within
        // the last moment: a server does not close it that soon, and if it
        // did, the request goes again on a fresh one.
        if ((idempotent(HTTPRequest_method(r)) && !streamed && recently_answered(sock)) ||
            HTTPCache_waitForData(cache, 0) == 0) {
            reused = true;
        } else {
            if (vl_log_at(3)) CVLog_msg(MOD, "send_to_server", "[%d:%s] server connection not reusable", tnum(r), cip(r));
            HTTPRequest_closeServerSocket(r);
            sock = -1;
        }
    }
    if (!reused) {
        if (sock >= 0) HTTPRequest_closeServerSocket(r);
        int fresh = -1;
        if (HTTPIO_connect2remote_server(r, &fresh) != 0) return HTTPOUTCOME_NO_CONNECTION;
        HTTPRequest_setServerSockfd(r, fresh);
    }
    HTTPCache_setTimeout(cache, waitMs > 0 ? waitMs : HTTPIO_backendTimeout());
    if (waitMs > 0) HTTPCache_setDeadline(cache, waitMs);
    else if (!HTTPCache_ssl(cache) && HTTPRequest_serverSockfd(r) == timedFd) HTTPCache_setBlockingWait(cache, kBlockingWaitMs);

    long long n = HTTPHeader_headerLen(header);
    if (HTTPCache_writeBuffer(cache, text, n) != n) {
        int e = HTTPCache_lastErrno(cache);
        CVLog_error(MOD, "send_to_server", "[%d:%s] error writing header %d %s", tnum(r), cip(r), e, strerror(e));
        return HTTPOUTCOME_HEADER_WRITE;
    }
    if (length > 0 && (body || streamed)) {
        int rc = send_body(r, body, length);
        if (rc != 0) return rc;
    }
    if (!HTTPRequest_sentInPart(r) && !HTTPCache_flush(cache)) {
        int e = HTTPCache_lastErrno(cache);
        CVLog_error(MOD, "send_to_server", "[%d:%s] error writing data %d %s", tnum(r), cip(r), e, strerror(e));
        return HTTPOUTCOME_WRITE_FAILED;
    }
    return 0;
}

// "HTTP/1.x nnn" followed by the end or a blank: the code, else -1.
int status_code(const char* line) {
    if (strncmp(line, "HTTP/1.", 7) != 0) return -1;
    const char* p = line + 7;
    if (*p < '0' || *p > '9') return -1;
    while (*p >= '0' && *p <= '9') p++;
    if (*p != ' ') return -1;
    p++;
    for (int i = 0; i < 3; i++)
        if (p[i] < '0' || p[i] > '9') return -1;
    if (p[3] != '\0' && p[3] != ' ') return -1;
    int code = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    return code >= 100 ? code : -1;
}

// Interim answers read before the answer itself; more are a fault.
constexpr int kInterimMax = 16;

// Reads and drops the header of an interim answer.
void skip_header(HTTPCache* cache) {
    char line[HTTPIO_STATUS_MAX + 1];
    for (int i = 0; i < HTTPHEADER_MAX_LINES; i++)
        if (HTTPIO_readLine(cache, line, HTTPIO_STATUS_MAX) <= 0) return;
}

}  // namespace

int HTTPIO_connect2remote_server(HTTPRequest* r, int* out) {
    if (!r || !out) return HTTPOUTCOME_NO_CONNECTION;
    *out = -1;
    if (!server.resolved) {
        CVLog_error(MOD, "connect2remote_server", "[%d:%s] connect failed %d %s", tnum(r), cip(r), EDESTADDRREQ,
                    strerror(EDESTADDRREQ));
        return HTTPOUTCOME_NO_CONNECTION;
    }
    SSL* clientSsl = HTTPCache_ssl(HTTPRequest_clientCache(r));
    bool encrypt = clientSsl && vl_properties && VLProperties_encryptToWebServer(vl_properties);
    unsigned short port = server.port;
    if (encrypt) port = HTTPSContext_getServerPort(VLProperties_sslContext(vl_properties));

    sockaddr_storage address = server.address;
    if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    else reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);

    int sock = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        CVLog_error(MOD, "connect2remote_server", "[%d:%s] socket failed %d %s", tnum(r), cip(r), errno,
                    strerror(errno));
        return HTTPOUTCOME_NO_SOCKET;
    }
    if (HTTPIO_setLinger(sock) != 0)
        CVLog_error(MOD, "connect2remote_server", "[%d:%s] set linger failed", tnum(r), cip(r));
    // Requests go out in a few writes (header, then body): without this the
    // second waits for the server's delayed acknowledgement.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect_within(sock, reinterpret_cast<sockaddr*>(&address), server.addressLength, HTTPIO_backendTimeout()) !=
        0) {
        CVLog_error(MOD, "connect2remote_server", "[%d:%s] connect failed %d %s", tnum(r), cip(r), errno,
                    strerror(errno));
        close(sock);
        return HTTPOUTCOME_NO_CONNECTION;
    }
    if (encrypt && !ssl_connect(r, sock)) {
        close(sock);
        return HTTPOUTCOME_NO_CONNECTION;
    }
    timeval limit{0, kBlockingWaitMs * 1000};
    timedFd = !encrypt && setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 ? sock : -1;
    *out = sock;
    return 0;
}

int HTTPIO_closeIfDropped(HTTPRequest* r) {
    int sock = HTTPRequest_serverSockfd(r);
    if (sock < 0 || HTTPCache_waitForData(HTTPRequest_serverCache(r), 0) == 0) return 0;
    if (vl_log_at(3)) CVLog_msg(MOD, "send_to_server", "[%d:%s] server connection closed by the server", tnum(r), cip(r));
    HTTPRequest_closeServerSocket(r);
    // The number may come back for another connection.
    if (lastAnswerFd == sock) lastAnswerFd = -1;
    if (timedFd == sock) timedFd = -1;
    return 1;
}

int HTTPIO_send_to_server(HTTPRequest* r) {
    if (!r) return HTTPOUTCOME_NO_MEMORY;
    bool reused;
    return send_request(r, reused);
}

int HTTPIO_load(HTTPRequest* r, int waitMs) {
    if (!r) return HTTPOUTCOME_NO_MEMORY;
    HTTPCache* cache = HTTPRequest_serverCache(r);
    // A streamed body cannot be sent twice: its bytes were taken from the browser.
    const bool repeatable = idempotent(HTTPRequest_method(r)) && !HTTPRequest_streamedBody(r);
    bool retried = false;
    bool reused = false;
    int rc = send_request(r, reused, waitMs);
    char line[HTTPIO_STATUS_MAX + 1];
    int interim = 0;
    for (;;) {
        if (rc != 0) {
            // A reused connection that the server had closed fails the
            // write; a request that may be repeated goes once more.
            if (reused && repeatable && !retried && (rc == HTTPOUTCOME_HEADER_WRITE || rc == HTTPOUTCOME_WRITE_FAILED) &&
                HTTPCache_lastErrno(cache) != ETIMEDOUT) {
                CVLog_error(MOD, "load", "[%d:%s] EOF writing request - retrying request", tnum(r), cip(r));
                HTTPRequest_closeServerSocket(r);
                retried = true;
                rc = send_request(r, reused, waitMs);
                continue;
            }
            return rc;
        }
        int n = HTTPIO_readLine(cache, line, HTTPIO_STATUS_MAX);
        if (n == HTTPCACHE_EOF) {
            int e = HTTPCache_lastErrno(cache);
            if (e == ETIMEDOUT) {
                // The server may still be working on it: never send it twice.
                CVLog_error(MOD, "load", "[%d:%s] time-out reading response", tnum(r), cip(r));
                return HTTPOUTCOME_READ_FAILED;
            }
            if (reused && repeatable && !retried && interim == 0) {
                CVLog_error(MOD, "load", "[%d:%s] EOF reading response - retrying request", tnum(r), cip(r));
                HTTPRequest_closeServerSocket(r);
                retried = true;
                rc = send_request(r, reused, waitMs);
                continue;
            }
            CVLog_error(MOD, "load", "[%d:%s] EOF reading response", tnum(r), cip(r));
            return HTTPOUTCOME_READ_FAILED;
        }
        if (n < 0) {
            int e = HTTPCache_lastErrno(cache);
            CVLog_error(MOD, "load", "[%d:%s] error reading response %d %s", tnum(r), cip(r), e, strerror(e));
            return HTTPOUTCOME_READ_FAILED;
        }
        if (n == HTTPIO_STATUS_MAX) {
            CVLog_error(MOD, "load", "[%d:%s] bytes_read %ld == max", tnum(r), cip(r), (long)n);
            return HTTPOUTCOME_STATUS_TOO_LONG;
        }
        if (vl_log_at(1)) CVLog_msg(MOD, "load", "[%d:%s] %s", tnum(r), cip(r), CVLog_escape(line).c_str());
        int code = status_code(line);
        if (code < 0) {
            CVLog_error(MOD, "load", "[%d:%s] invalid response code '%s'", tnum(r), cip(r), CVLog_escape(line).c_str());
            for (int i = 0; i < HTTPHEADER_MAX_LINES; i++) {
                if (HTTPIO_readLine(cache, line, HTTPIO_STATUS_MAX) <= 0) break;
                CVLog_error(MOD, "load", "[%d:%s] '%s'", tnum(r), cip(r), CVLog_escape(line).c_str());
            }
            return HTTPOUTCOME_NO_STATUS;
        }
        // Interim answers (100 Continue, 103 Early Hints...) are not the
        // answer; 101 switches protocols and is final. A web server that
        // sends nothing but interim answers gives none.
        if (code < 200 && code != 101) {
            if (++interim > kInterimMax) {
                CVLog_error(MOD, "load", "[%d:%s] more than %d interim answers", tnum(r), cip(r), kInterimMax);
                return HTTPOUTCOME_NO_STATUS;
            }
            skip_header(cache);
            continue;
        }
        HTTPResponse_setStatusLine(HTTPRequest_response(r), line);
        answered(HTTPRequest_serverSockfd(r));
        return code;
    }
}
