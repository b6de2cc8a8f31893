// The web-server connection against a small scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HTTPCache.h"
#include "HTTPHeader.h"
#include "HTTPIO.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "HTTPSContext.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "vltest_tls.h"

namespace {

// A server on a free loopback port running one script on its own thread.
class Backend {
public:
    // Listening socket made in the constructor and closed in the destructor; accept() polls it.
    int listenFd = -1;
    unsigned short port = 0;
    // Atomic because the script thread increments it while the test thread reads it, and resets it
    // between loop iterations.
    std::atomic<int> connections{0};
    // Guarded by lock. Filled by readRequest and by the TLS script; a read that times out or ends
    // early adds nothing.
    std::vector<std::string> requests;  // as received, one per request
    std::mutex lock;

    // sin_port stays zero from a{}, so bind lets the kernel choose a free loopback port, and
    // getsockname reads it back. Each fixture therefore gets its own port.
    Backend() {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listenFd, 8);
        socklen_t len = sizeof a;
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Joins the script before closing the listener, so a script still in accept() keeps a valid
    // descriptor until it returns.
    ~Backend() {
        if (thread.joinable()) thread.join();
        close(listenFd);
    }
    // Only one script runs at a time: the previous one must be joined first, because assigning to
    // a joinable std::thread terminates the program. The tests that loop join before each new run.
    void run(std::function<void(Backend&)> script) {
        thread = std::thread([this, script] { script(*this); });
    }
    void join() { thread.join(); }

    // A connection, or -1 when none comes within ms.
    int accept(int ms = 2000) {
        // A timeout or poll failure gives -1 without calling accept. Only successful accepts are
        // counted.
        pollfd p{listenFd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd >= 0) connections++;
        return fd;
    }
    // One request (header and the body its Content-Length announces), or
    // empty when the connection ended or stayed silent for ms.
    std::string readRequest(int fd, int ms = 2000) {
        std::string got;
        // The target length stays npos until the blank line ending the header arrives. After that
        // it is header plus body, so the loop keeps reading until the whole body is in.
        size_t need = std::string::npos;
        while (need == std::string::npos || got.size() < need) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ms) != 1) return "";
            char buf[4096];
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0) return "";
            got.append(buf, (size_t)r);
            // The header end is searched again after every recv, because the four-byte terminator
            // can be split across two reads.
            size_t end = got.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos) {
                // Only an exact, case-sensitive "Content-Length: " before the header end counts.
                // The 16 skips that prefix. Example: a header ending at offset 60 with
                // "Content-Length: 7" gives need = 60 + 4 + 7 = 71.
                size_t cl = got.find("Content-Length: ");
                long long body = cl != std::string::npos && cl < end ? atoll(got.c_str() + cl + 16) : 0;
                need = end + 4 + (size_t)body;
            }
        }
        // The lock lets the TLS script and this method append under the same rule as any reader.
        std::lock_guard<std::mutex> g(lock);
        requests.push_back(got);
        return got;
    }
    // true when the peer closed fd (end of data or reset) within ms.
    static bool closedByPeer(int fd, int ms = 2000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        char c;
        return recv(fd, &c, 1, 0) <= 0;
    }
    // MSG_NOSIGNAL makes a write to a socket the engine already closed fail with an error instead
    // of raising SIGPIPE in the test process. The result is ignored.
    static void send(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

private:
    std::thread thread;
};

// An empty-body 200 answer. After its status line, the engine reads exactly one header line and
// then the empty line.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// Backend is a member, so it is destroyed after TearDown. By then the server socket is closed, and
// scripts waiting in closedByPeer can finish and be joined.
class WebServerConnection : public ::testing::Test {
protected:
    Backend backend;
    HTTPRequest* request = nullptr;

    void SetUp() override {
        // Points the engine at this fixture's backend. Judging by the HostAndPort cases, the
        // second argument is the port used only when the name carries none.
        ASSERT_EQ(HTTPIO_init(("127.0.0.1:" + std::to_string(backend.port)).c_str(), 80), 0);
        // Sets a 2000 ms backend timeout, matching the scripts' default waits. TearDown sets it
        // back to 0.
        HTTPIO_setBackendTimeout(2000);
        request = HTTPRequest_new();
        ASSERT_NE(request, nullptr);
    }
    void TearDown() override {
        // Closing before deleting lets a script blocked in closedByPeer see the end and return.
        HTTPRequest_closeServerSocket(request);
        HTTPRequest_delete(request);
        HTTPIO_setBackendTimeout(0);
    }

    // Fills the request record as the pipeline would.
    void prepare(const char* method, bool keepAlive, const std::string& body = "") {
        // The Content-Length line is added only for a non-empty body. A GET therefore goes out
        // with just the request line and Host.
        HTTPRequest_reset(request, 0);
        HTTPRequest_setMethod(request, method);
        HTTPHeader* h = HTTPRequest_header(request);
        HTTPHeader_putLine(h, (std::string(method) + " /a.htm HTTP/1.1").c_str());
        HTTPHeader_putLine(h, "Host: shop.example");
        if (!body.empty()) {
            HTTPHeader_putLine(h, ("Content-Length: " + std::to_string(body.size())).c_str());
            HTTPRequest_setBody(request, body.data(), body.size());
        }
        HTTPHeader_setKeepAlive(h, keepAlive ? 1 : 0);
    }
    std::string serverLine() {
        char buf[8192];
        // Reads one line of the web server's answer from the request's server cache. The
        // comparisons show the line comes back without its CRLF.
        int n = HTTPIO_readLine(HTTPRequest_serverCache(request), buf, 8191);
        // A negative result becomes text such as "<-3">, so a failed read shows its code in the
        // failure message instead of matching a line.
        return n < 0 ? "<" + std::to_string(n) + ">" : std::string(buf, (size_t)n);
    }
};

// The POST is announced with Content-Length 7. The engine must pass over the 100 interim answer
// and report the final 200.
TEST_F(WebServerConnection, SendsRequestAndReadsStatusPastContinue) {
    backend.run([](Backend& b) {
        int fd = b.accept();
        b.readRequest(fd);
        Backend::send(fd, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
        // The script waits for the engine to close before closing itself, so the connection is
        // still open while the test reads the header line.
        Backend::closedByPeer(fd);
        close(fd);
    });
    prepare("POST", false, "a=1&b=2");
    EXPECT_EQ(HTTPIO_load(request), 200);
    EXPECT_STREQ(HTTPResponse_statusLine(HTTPRequest_response(request)), "HTTP/1.1 200 OK");
    EXPECT_EQ(serverLine(), "Content-Length: 2") << "positioned at the first header line";
    HTTPRequest_closeServerSocket(request);
    backend.join();
    ASSERT_EQ(backend.requests.size(), 1u);
    // The recorded bytes show header lines in putLine order, each ending in CRLF, with the body
    // right after the blank line.
    EXPECT_EQ(backend.requests[0], "POST /a.htm HTTP/1.1\r\nHost: shop.example\r\nContent-Length: 7\r\n\r\na=1&b=2");
}

// Unlike the 100 case, this interim answer carries its own header line, and that line must be
// skipped with it.
TEST_F(WebServerConnection, InterimAnswersAreSkippedWithoutBodyToo) {
    backend.run([](Backend& b) {
        int fd = b.accept();
        b.readRequest(fd);
        Backend::send(fd, "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n" + kOk);
        Backend::closedByPeer(fd);
        close(fd);
    });
    prepare("GET", false);
    EXPECT_EQ(HTTPIO_load(request), 200);
    HTTPRequest_closeServerSocket(request);
}

// A kept connection stays while the web server keeps it, and is closed
// once the web server closed it.
TEST_F(WebServerConnection, AKeptConnectionTheServerClosedIsClosed) {
    // The script keeps the connection open until the first closeIfDropped call has returned 0 on
    // the live socket.
    std::atomic<bool> release{false};
    backend.run([&release](Backend& b) {
        int fd = b.accept();
        b.readRequest(fd);
        Backend::send(fd, kOk);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(fd);
    });
    prepare("GET", true);
    ASSERT_EQ(HTTPIO_load(request), 200);
    EXPECT_EQ(serverLine(), "Content-Length: 0");
    // Reading the header line and the empty line consumes the whole answer, so nothing buffered
    // remains to be mistaken for data from the server.
    EXPECT_EQ(serverLine(), "");
    EXPECT_EQ(HTTPIO_closeIfDropped(request), 0);
    EXPECT_GE(HTTPRequest_serverSockfd(request), 0);
    release = true;
    backend.join();
    // Waits until the server's close is readable. Otherwise closeIfDropped could run before the
    // end arrives and still return 0.
    pollfd p{HTTPRequest_serverSockfd(request), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(HTTPIO_closeIfDropped(request), 1);
    EXPECT_EQ(HTTPRequest_serverSockfd(request), -1);
    // With no socket left, a second call finds nothing to close and returns 0.
    EXPECT_EQ(HTTPIO_closeIfDropped(request), 0);
}

// The script accepts once and serves two requests on that socket. A second connection would leave
// the script blocked in readRequest and change the count.
TEST_F(WebServerConnection, KeepAliveReusesTheConnection) {
    backend.run([](Backend& b) {
        int fd = b.accept();
        for (int i = 0; i < 2; i++) {
            b.readRequest(fd);
            Backend::send(fd, kOk);
        }
        Backend::closedByPeer(fd);
        close(fd);
    });
    for (int i = 0; i < 2; i++) {
        prepare("GET", true);
        EXPECT_EQ(HTTPIO_load(request), 200);
        EXPECT_EQ(serverLine(), "Content-Length: 0");
        EXPECT_EQ(serverLine(), "");
    }
    HTTPRequest_closeServerSocket(request);
    backend.join();
    EXPECT_EQ(backend.connections, 1);
    EXPECT_EQ(backend.requests.size(), 2u);
}

// The second request reaches the server, which drops the connection unanswered. A GET is sent
// again on a new connection, giving 2 connections and 3 recorded requests: first, dropped, retry.
TEST_F(WebServerConnection, ConnectionClosedUnderTheRequestIsRetriedOnceForGet) {
    backend.run([](Backend& b) {
        int fd = b.accept();
        b.readRequest(fd);
        Backend::send(fd, kOk);
        b.readRequest(fd);
        close(fd);  // the server ends the connection instead of answering
        fd = b.accept();
        b.readRequest(fd);
        Backend::send(fd, kOk);
        Backend::closedByPeer(fd);
        close(fd);
    });
    prepare("GET", true);
    ASSERT_EQ(HTTPIO_load(request), 200);
    // Both lines are read so the first answer is fully consumed before the connection is reused.
    serverLine();
    serverLine();
    prepare("GET", true);
    EXPECT_EQ(HTTPIO_load(request), 200);
    HTTPRequest_closeServerSocket(request);
    backend.join();
    EXPECT_EQ(backend.connections, 2);
    EXPECT_EQ(backend.requests.size(), 3u);
}

TEST_F(WebServerConnection, ConnectionClosedUnderTheRequestIsNotRetriedForPost) {
    backend.run([](Backend& b) {
        int fd = b.accept();
        b.readRequest(fd);
        Backend::send(fd, kOk);
        b.readRequest(fd);
        close(fd);
        // Waits 500 ms for a retry connection. One that arrives is still counted, so the
        // expectation below fails.
        int again = b.accept(500);
        if (again >= 0) close(again);
    });
    prepare("GET", true);
    ASSERT_EQ(HTTPIO_load(request), 200);
    serverLine();
    serverLine();
    prepare("POST", true, "x=1");
    // The dropped POST is reported as a read failure instead of being sent again.
    EXPECT_EQ(HTTPIO_load(request), HTTPOUTCOME_READ_FAILED);
    backend.join();
    EXPECT_EQ(backend.connections, 1) << "a POST is never sent twice";
}

TEST_F(WebServerConnection, IdleConnectionThatCannotCarryARequestIsReplaced) {
    // The server closed the idle connection, or left bytes after its
    // answer: the next request, a POST too, goes on a fresh connection.
    const std::string afterFirst[] = {"", "stray"};
    for (const std::string& extra : afterFirst) {
        SCOPED_TRACE(extra);
        // The same Backend serves both iterations; run is called again only after the join at the
        // end of the loop.
        backend.connections = 0;
        backend.run([extra](Backend& b) {
            int fd = b.accept();
            b.readRequest(fd);
            // With "stray", bytes remain after the complete answer, so the kept connection cannot
            // carry the next request cleanly.
            Backend::send(fd, kOk + extra);
            if (extra.empty()) close(fd);
            int second = b.accept();
            b.readRequest(second);
            Backend::send(second, kOk);
            Backend::closedByPeer(second);
            close(second);
            // In the "stray" case the first connection stays open until the second exchange ends.
            // The engine's switch to a new connection therefore cannot come from seeing a close.
            if (!extra.empty()) close(fd);
        });
        prepare("GET", true);
        ASSERT_EQ(HTTPIO_load(request), 200);
        serverLine();
        serverLine();
        if (extra.empty()) {  // wait until the close has arrived
            pollfd p{HTTPRequest_serverSockfd(request), POLLIN, 0};
            poll(&p, 1, 2000);
        }
        prepare("POST", true, "x=1");
        EXPECT_EQ(HTTPIO_load(request), 200);
        HTTPRequest_closeServerSocket(request);
        backend.join();
        EXPECT_EQ(backend.connections, 2);
    }
}

// The second request is read but never answered, and the engine times out after 200 ms. The script
// then watches both the old connection and the listener for any resend.
TEST_F(WebServerConnection, TimeOutIsNeverResent) {
    std::atomic<bool> done{false};
    backend.run([&done](Backend& b) {
        int fd = b.accept();
        b.readRequest(fd);
        Backend::send(fd, kOk);
        b.readRequest(fd);  // and never answers
        while (!done) b.readRequest(fd, 50);
        int again = b.accept(100);
        if (again >= 0) close(again);
        close(fd);
    });
    // Overrides the 2000 ms set in SetUp, so the engine gives up long before the script's own
    // waits.
    HTTPIO_setBackendTimeout(200);
    prepare("GET", true);
    ASSERT_EQ(HTTPIO_load(request), 200);
    serverLine();
    serverLine();
    prepare("GET", true);
    EXPECT_EQ(HTTPIO_load(request), HTTPOUTCOME_READ_FAILED);
    // The server cache keeps the errno of the failed read, here the timeout.
    EXPECT_EQ(HTTPCache_lastErrno(HTTPRequest_serverCache(request)), ETIMEDOUT);
    done = true;
    backend.join();
    EXPECT_EQ(backend.connections, 1);
    EXPECT_EQ(backend.requests.size(), 2u) << "the timed-out request reached the server once";
}

TEST_F(WebServerConnection, NewConnectionClosesTheOldOneFirst) {
    // The script only goes on to accept after checking whether the engine closed the first
    // connection within 2000 ms. The result is kept here.
    std::atomic<bool> oldClosed{false};
    backend.run([&oldClosed](Backend& b) {
        int first = b.accept();
        b.readRequest(first);
        Backend::send(first, kOk);
        oldClosed = Backend::closedByPeer(first);
        close(first);
        int second = b.accept();
        b.readRequest(second);
        Backend::send(second, kOk);
        Backend::closedByPeer(second);
        close(second);
    });
    prepare("GET", true);
    ASSERT_EQ(HTTPIO_load(request), 200);
    prepare("GET", false);  // this request asks to close: a fresh connection
    EXPECT_EQ(HTTPIO_load(request), 200);
    HTTPRequest_closeServerSocket(request);
    backend.join();
    EXPECT_TRUE(oldClosed);
    EXPECT_EQ(backend.connections, 2);
}

TEST_F(WebServerConnection, StatusLines) {
    const struct {
        std::string answer;
        // Either a status code the engine returns or one of the HTTPOUTCOME values.
        int result;
    } cases[] = {
        {"HTTP/1.0 404\r\n\r\n", 404},
        {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", 302},
        {"HTTP/2 200 OK\r\n\r\n", HTTPOUTCOME_NO_STATUS},
        {"HTTP/1.1 OK\r\n\r\n", HTTPOUTCOME_NO_STATUS},
        {"HTTP/1.1 20 OK\r\n\r\n", HTTPOUTCOME_NO_STATUS},
        {"HTTP/1.1 2000 OK\r\n\r\n", HTTPOUTCOME_NO_STATUS},
        {"HTTP/1.1 200 " + std::string(600, 'x') + "\r\n\r\n", HTTPOUTCOME_STATUS_TOO_LONG},
        {"", HTTPOUTCOME_READ_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 20));
        std::string answer = c.answer;
        // The script closes right after sending, since every case asks for a non-kept connection.
        // The empty case closes without any answer.
        backend.run([answer](Backend& b) {
            int fd = b.accept();
            b.readRequest(fd);
            Backend::send(fd, answer);
            close(fd);
        });
        prepare("GET", false);
        EXPECT_EQ(HTTPIO_load(request), c.result);
        HTTPRequest_closeServerSocket(request);
        backend.join();
    }
}

// The header announces 10 bytes but the body holds 3. The engine refuses before connecting, and
// accept(100) returning -1 shows no connection was made.
TEST_F(WebServerConnection, BodyShorterThanItsLengthIsNotSent) {
    prepare("POST", false, "a=1");
    HTTPHeader_setLength(HTTPRequest_header(request), 10);
    EXPECT_EQ(HTTPIO_load(request), HTTPOUTCOME_NO_MEMORY);
    EXPECT_EQ(backend.accept(100), -1);
}

TEST_F(WebServerConnection, NobodyListening) {
    // Binding to port 0 and closing at once yields a loopback port with no listener, so the
    // engine's connect is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);  // the port is free and closed
    // This replaces the target set in SetUp, so the fixture's backend is never contacted and has
    // no thread to join.
    ASSERT_EQ(HTTPIO_init(("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), 80), 0);
    prepare("GET", false);
    EXPECT_EQ(HTTPIO_load(request), HTTPOUTCOME_NO_CONNECTION);
    EXPECT_EQ(HTTPRequest_serverSockfd(request), -1);
}

// ---- Encrypted toward the web server ----

using TestCert = vltest::SelfSignedCert;

TEST_F(WebServerConnection, EncryptedConnectionsVerifyTheServer) {
    TestCert keys;
    // The certificate names the address the engine connects to.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, (char*)"IP:127.0.0.1");
    X509_add_ext(keys.cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(keys.cert, keys.key, EVP_sha256());
    SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(serverCtx, keys.cert);
    SSL_CTX_use_PrivateKey(serverCtx, keys.key);
    // Trusts exactly the test certificate. The verify mode makes a handshake with an unverifiable
    // server fail.
    SSL_CTX* trusting = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(trusting, SSL_VERIFY_PEER, nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(trusting), keys.cert);
    SSL_CTX* stranger = SSL_CTX_new(TLS_client_method());  // trusts nothing
    SSL_CTX_set_verify(stranger, SSL_VERIFY_PEER, nullptr);
    SSL* browserSide = SSL_new(serverCtx);  // only marks the browser connection as SSL
    // Sets an SSL handle on the browser-side cache of the request.
    HTTPCache_setSsl(HTTPRequest_clientCache(request), browserSide);

    VLProperties* props = new VLProperties;
    props->sslContext = HTTPSContext_new();
    props->sslContext->clientContext = trusting;
    // The backend port becomes the SSL port, while the plain port given to HTTPIO_init below is 1.
    HTTPSContext_setServerPort(props->sslContext, backend.port);
    VLProperties_setEncryptToWebServer(props, 1);
    // Engine code reads these settings through this global. It is detached below before props is
    // deleted.
    vl_properties = props;
    // The plain port leads nowhere: only the SSL port reaches the server.
    ASSERT_EQ(HTTPIO_init("127.0.0.1:1", 80), 0);

    // Three connections are expected: two that verify and one whose handshake fails. A failed
    // handshake records nothing. A successful one reads up to the header end, answers kOk and
    // shuts TLS down.
    backend.run([serverCtx](Backend& b) {
        for (int i = 0; i < 3; i++) {
            int fd = b.accept();
            SSL* ssl = SSL_new(serverCtx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                std::string got;
                char buf[1024];
                while (got.find("\r\n\r\n") == std::string::npos) {
                    int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) break;
                    got.append(buf, (size_t)n);
                }
                {
                    std::lock_guard<std::mutex> g(b.lock);
                    b.requests.push_back(got);
                }
                SSL_write(ssl, kOk.data(), (int)kOk.size());
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(fd);
        }
    });
    // Each connection gets a fresh handle.
    for (int i = 0; i < 2; i++) {
        prepare("GET", false);
        EXPECT_EQ(HTTPIO_load(request), 200) << "request " << i;
    }
    // A server whose certificate does not verify gets no request.
    props->sslContext->clientContext = stranger;
    prepare("GET", false);
    EXPECT_EQ(HTTPIO_load(request), HTTPOUTCOME_NO_CONNECTION);
    HTTPRequest_closeServerSocket(request);
    backend.join();
    // Only the two verified connections delivered a request.
    EXPECT_EQ(backend.requests.size(), 2u);
    EXPECT_EQ(HTTPCache_ssl(HTTPRequest_serverCache(request)), nullptr) << "freed with its socket";

    // The test frees the three contexts itself at the end, so the pointer is cleared and the
    // global detached before props is deleted.
    props->sslContext->clientContext = nullptr;
    vl_properties = nullptr;
    delete props;
    HTTPCache_clearSsl(HTTPRequest_clientCache(request));
    SSL_free(browserSide);
    SSL_CTX_free(serverCtx);
    SSL_CTX_free(trusting);
    SSL_CTX_free(stranger);
}

// Per the cases: the scheme is optional and matched without regard to case, a path is dropped,
// brackets around an IPv6 address are removed, and the second argument (81) supplies a missing
// port. A port must be all digits and fit in 16 bits, so 70000 is rejected.
TEST(WebServerName, HostAndPort) {
    const struct {
        const char* name;
        int result;
        const char* host;
        unsigned short port;
    } cases[] = {
        {"http://Shop.Example:8080/path", 0, "Shop.Example", 8080},
        {"HTTP://shop.example", 0, "shop.example", 81},
        {"shop.example/dir", 0, "shop.example", 81},
        {"10.0.0.5:9000", 0, "10.0.0.5", 9000},
        {"[::1]:8443", 0, "::1", 8443},
        {"shop.example:abc", HTTPOUTCOME_BAD_PORT, nullptr, 0},
        {"shop.example:", HTTPOUTCOME_BAD_PORT, nullptr, 0},
        {"shop.example:80x", HTTPOUTCOME_BAD_PORT, nullptr, 0},
        {"shop.example:70000", HTTPOUTCOME_BAD_PORT, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HTTPIO_parse_remote_URL(c.name, 81), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(HTTPIO_hostName(), c.host);
            EXPECT_EQ(HTTPIO_port(), c.port);
        }
    }
    EXPECT_EQ(HTTPIO_init("shop.example:abc", 80), HTTPOUTCOME_BAD_PORT);
    // A name with a port but an empty host gives NO_ADDRESS from HTTPIO_init.
    EXPECT_EQ(HTTPIO_init("http://:8080/", 80), HTTPOUTCOME_NO_ADDRESS);
}

TEST(WebServerName, FromTheSettingsWhichStayAsWritten) {
    VLProperties props;
    VLProperties_setWebServerName(&props, "http://127.0.0.1:8080/app");
    VLProperties_setServerPort(&props, 81);
    vl_properties = &props;
    // HTTPIO_new takes the name and the fallback port from vl_properties, which is set just above
    // and cleared at the end.
    EXPECT_EQ(HTTPIO_new(), 0);
    EXPECT_STREQ(HTTPIO_hostName(), "127.0.0.1");
    EXPECT_EQ(HTTPIO_port(), 8080);
    // The setting is written back to the properties file as it was given.
    EXPECT_STREQ(VLProperties_webServerName(&props), "http://127.0.0.1:8080/app");
    VLProperties_setWebServerName(&props, "127.0.0.1");
    EXPECT_EQ(HTTPIO_new(), 0);
    // The bare address carries no port, so the server port setting of 81 is used.
    EXPECT_EQ(HTTPIO_port(), 81);
    vl_properties = nullptr;
}

TEST(WebServerConnectionBrowserSide, ContinueAnswer) {
    int ends[2];
    // A local socket pair: ends[0] is given to the cache, and ends[1] is read to see what the
    // engine sent.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    HTTPCache* client = HTTPCache_new();
    HTTPCache_setSockfd(client, ends[0]);
    EXPECT_EQ(HTTPIO_sendContinue(client), 1);
    char buf[64] = {};
    // The interim answer is 25 bytes: the 21-character status line plus two CRLFs. buf is
    // zero-filled and read with one byte to spare, so it ends up a terminated string for the
    // comparison.
    EXPECT_EQ(recv(ends[1], buf, sizeof buf - 1, 0), 25);
    EXPECT_STREQ(buf, "HTTP/1.1 100 Continue\r\n\r\n");
    HTTPCache_delete(client);
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
