// The buffered socket over a local socket pair (and over TLS on one).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HTTPCache.h"
#include "HTTPIO.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "vltest_tls.h"

namespace {

// One end of a socket pair read through an HTTPCache, the other end written
// by the test as the peer.
class CachePair : public ::testing::Test {
protected:
    // ends[0] belongs to the cache and ends[1] to the test's peer. TearDown closes only
    // descriptors that are still non-negative, which is why peerClose sets ends[1] to -1.
    int ends[2] = {-1, -1};
    HTTPCache* cache = nullptr;

    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        cache = HTTPCache_new();
        ASSERT_NE(cache, nullptr);
        HTTPCache_setSockfd(cache, ends[0]);
        // A 2000 ms wait limit keeps a failing test from hanging on a silent peer.
        HTTPCache_setTimeout(cache, 2000);
    }
    void TearDown() override {
        HTTPCache_delete(cache);
        for (int fd : ends)
            if (fd >= 0) close(fd);
    }
    void peerSend(const std::string& s) { ASSERT_EQ(send(ends[1], s.data(), s.size(), 0), (ssize_t)s.size()); }
    void peerClose() {
        close(ends[1]);
        ends[1] = -1;
    }
    // Reads until expected bytes have arrived or recv reports end of data or an error, so a short
    // result shows that the writer sent less.
    std::string peerReadAll(size_t expected) {
        std::string got;
        char buf[4096];
        while (got.size() < expected) {
            ssize_t r = recv(ends[1], buf, sizeof buf, 0);
            if (r <= 0) break;
            got.append(buf, (size_t)r);
        }
        return got;
    }
    // The buffer is one byte larger than max. A negative result is turned into text such as
    // "<-16>" so that errors and lines can be compared in a single EXPECT_EQ.
    std::string line(int max = 8190) {
        std::vector<char> buf((size_t)max + 1);
        int n = HTTPIO_readLine(cache, buf.data(), max);
        if (n < 0) return "<" + std::to_string(n) + ">";
        return std::string(buf.data(), (size_t)n);
    }
};

TEST_F(CachePair, LinesAcrossBufferEdgesAndPackets) {
    std::string longText(1300, 'x');  // spans several fills of the input buffer
    longText[700] = (char)0xF0;       // high bytes are data, not end of data
    // The first send ends just after a carriage return, so the line feed that finishes "Host: a"
    // arrives in a separate packet.
    peerSend("GET / HTTP/1.1\r\nHost: a\r");
    peerSend("\n" + longText + "\r\n\nlast");
    EXPECT_EQ(line(), "GET / HTTP/1.1");
    EXPECT_EQ(line(), "Host: a");
    EXPECT_EQ(line(), longText);
    EXPECT_EQ(line(), "");  // a bare line feed ends a line too
    peerClose();
    // -16 is what the reader returns when data ends while "last" still has no line end.
    EXPECT_EQ(line(), "<-16>");  // the unfinished line is dropped at end of data
    // 24 bytes in the first send, then the line feed, the 1300 bytes, "\r\n\n" (3) and "last" (4).
    // The count includes the bytes of the unfinished line that was dropped.
    EXPECT_EQ(HTTPCache_bytesRead(cache), (long long)(24 + 1 + 1300 + 3 + 4));
}

TEST_F(CachePair, LineOfExactlyMaxLeavesItsEnd) {
    peerSend("abcdef\r\nnext\r\n");
    // With max 6, "abcdef" fills the buffer exactly and the reader stops there, so its CRLF is
    // read next as an empty line.
    EXPECT_EQ(line(6), "abcdef");
    EXPECT_EQ(line(6), "");
    EXPECT_EQ(line(6), "next");
    // Carriage returns inside a line are dropped and do not count.
    peerSend("ab\r\rcd\r\nx\ry\n");
    // The two carriage returns after "ab" are dropped, so max 3 takes "abc" and "d" follows.
    // "x\ry" loses its carriage return in the same way.
    EXPECT_EQ(line(3), "abc");
    EXPECT_EQ(line(3), "d");
    EXPECT_EQ(line(3), "xy");
}

TEST_F(CachePair, ExactReadsMixBufferedAndDirectBytes) {
    peerSend("L\r\n1234");
    // The fill for the line read took the whole first packet, so "1234" is already buffered before
    // the exact read starts.
    EXPECT_EQ(line(), "L");  // the fill took "1234" into the buffer as well
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peerSend("567");
        peerClose();
    });
    char buf[16] = {};
    // Asked for 10, the read takes the 4 buffered bytes, waits for the 3 sent 50 ms later, then
    // meets end of data and returns the 7 it has.
    EXPECT_EQ(HTTPIO_readBuffer(cache, buf, 10), 7);
    later.join();
    EXPECT_EQ(std::string(buf, 7), "1234567");
    EXPECT_EQ(HTTPCache_readBuffer(cache, buf, 10), HTTPCACHE_EOF);
    // 3 bytes of "L\r\n" plus the 7 body bytes.
    EXPECT_EQ(HTTPCache_bytesRead(cache), 10);
}

TEST_F(CachePair, LargeExactReadGoesStraightToTheCaller) {
    std::string body(5000, 'b');
    peerSend("H\n" + body + "tail");
    EXPECT_EQ(line(), "H");
    std::string got(5000, '\0');
    // The 5000 body bytes are delivered whole even though the exact read went straight to the
    // caller's buffer.
    EXPECT_EQ(HTTPIO_readBuffer(cache, got.data(), 5000), 5000);
    EXPECT_EQ(got, body);
    // "tail" has no line end and the peer neither sends more nor closes, so the line read waits
    // out the 2000 ms limit and returns -16.
    EXPECT_EQ(line(), "<-16>") << "tail is not a line yet";
}

TEST_F(CachePair, PipelinedRequestSurvivesReset) {
    peerSend("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nX: 1\r\n\r\n");
    EXPECT_EQ(line(), "GET /a HTTP/1.1");
    EXPECT_EQ(line(), "");
    // reset zeroes the byte count but keeps the second pipelined request already in the buffer. So
    // pending is positive, and waitForData reports data at once even with a zero wait.
    HTTPCache_reset(cache);
    EXPECT_EQ(HTTPCache_bytesRead(cache), 0);
    EXPECT_GT(HTTPCache_pending(cache), 0);
    EXPECT_EQ(HTTPCache_waitForData(cache, 0), 1);
    EXPECT_EQ(line(), "GET /b HTTP/1.1");
    EXPECT_EQ(line(), "X: 1");
    EXPECT_EQ(line(), "");
}

TEST_F(CachePair, NewSocketDropsUnreadInput) {
    peerSend("one\r\nleftover\r\n");
    EXPECT_EQ(line(), "one");
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    // Switching sockets drops the buffered "leftover" line, so pending falls to 0 and the next
    // line comes from the new socket.
    HTTPCache_setSockfd(cache, other[0]);
    EXPECT_EQ(HTTPCache_pending(cache), 0);
    ASSERT_EQ(send(other[1], "fresh\n", 6, 0), 6);
    EXPECT_EQ(line(), "fresh");
    // The cache is pointed at -1 before the test closes other[0], so it no longer refers to a
    // descriptor the test closes.
    HTTPCache_setSockfd(cache, -1);
    close(other[0]);
    close(other[1]);
}

TEST_F(CachePair, SilentPeerTimesOutAsEndOfData) {
    HTTPCache_setTimeout(cache, 100);
    // With no data within 100 ms the read returns EOF, and lastErrno tells this timeout apart from
    // a closed peer.
    EXPECT_EQ(HTTPCache_readChar(cache), HTTPCACHE_EOF);
    EXPECT_EQ(HTTPCache_lastErrno(cache), ETIMEDOUT);
    // A 20 ms waitForData returns 0 while nothing is buffered or arriving.
    EXPECT_EQ(HTTPCache_waitForData(cache, 20), 0);
    peerSend("z");
    EXPECT_EQ(HTTPCache_readChar(cache), 'z');
    // A successful read sets lastErrno back to 0.
    EXPECT_EQ(HTTPCache_lastErrno(cache), 0);
}

TEST_F(CachePair, KeepAliveSettingLimitsEachWait) {
    VLProperties props;
    // With the cache's own timeout at 0, waits follow the keep-alive setting in the global
    // properties. The global is pointed at a local object here and set back to null at the end.
    vl_properties = &props;
    HTTPCache_setTimeout(cache, 0);  // waits follow the setting

    // "0" does not make every read fail: a wait still lasts the default.
    VLProperties_setKeepAliveTimeout(&props, 0);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peerSend("k");
    });
    EXPECT_EQ(HTTPCache_readChar(cache), 'k');
    later.join();

    // With the setting at 1 and no data sent, the next wait ends with EOF and ETIMEDOUT.
    VLProperties_setKeepAliveTimeout(&props, 1);
    EXPECT_EQ(HTTPCache_readChar(cache), HTTPCACHE_EOF);
    EXPECT_EQ(HTTPCache_lastErrno(cache), ETIMEDOUT);
    vl_properties = nullptr;
}

TEST_F(CachePair, DeadlineEndsADribblingPeer) {
    // Each byte comes well within the per-wait limit, but the whole line
    // never does: the deadline ends it.
    HTTPCache_setTimeout(cache, 5000);
    // The deadline bounds the whole line read at 300 ms. The 5000 ms per-wait limit alone would
    // let one byte every 20 ms keep the read going.
    HTTPCache_setDeadline(cache, 300);
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        while (!stop) {
            // MSG_NOSIGNAL makes a failed send return an error instead of raising SIGPIPE, and the
            // loop then stops.
            if (send(ends[1], "a", 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(line(), "<-16>");
    EXPECT_EQ(HTTPCache_lastErrno(cache), ETIMEDOUT);
    stop = true;
    dribble.join();
    // Zero clears the deadline, and the line ended by the newline is read without -16.
    HTTPCache_setDeadline(cache, 0);
    peerSend("\n");
    EXPECT_NE(line(), "<-16>") << "clearing the deadline lets reads wait again";
}

TEST_F(CachePair, ResetPeerIsEndOfData) {
    peerClose();
    // A closed peer reads as EOF from both readChar and readBuffer.
    EXPECT_EQ(HTTPCache_readChar(cache), HTTPCACHE_EOF);
    char buf[4];
    EXPECT_EQ(HTTPCache_readBuffer(cache, buf, 4), HTTPCACHE_EOF);
}

TEST_F(CachePair, SmallWritesWaitForFlush) {
    EXPECT_EQ(HTTPCache_writeBuffer(cache, "HTTP/1.1 200 OK\r\n", 17), 17);
    EXPECT_EQ(HTTPCache_writeBuffer(cache, "\r\n", 2), 2);
    char c;
    // MSG_DONTWAIT makes recv return -1 at once when nothing was sent, instead of blocking the
    // test.
    EXPECT_EQ(recv(ends[1], &c, 1, MSG_DONTWAIT), -1) << "nothing is sent before the flush";
    EXPECT_EQ(HTTPCache_flush(cache), 1);
    EXPECT_EQ(peerReadAll(19), "HTTP/1.1 200 OK\r\n\r\n");
    // 17 + 2 bytes left with the single flush.
    EXPECT_EQ(HTTPCache_bytesWritten(cache), 19);
    // Flushing with nothing buffered still returns 1.
    EXPECT_EQ(HTTPCache_flush(cache), 1) << "an empty buffer flushes";
}

TEST_F(CachePair, LargeWriteIsSentWhole) {
    // More than the output buffer holds leaves at once, nothing kept back.
    const size_t size = HTTPCACHE_OUTPUT_SIZE + 11808;
    std::string data(size, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)('a' + i % 26);
    std::string got;
    // The peer drains on another thread while the write runs. Without it the write could block
    // until its timeout once the socket pair's buffer is full.
    std::thread reader([&] { got = peerReadAll(data.size()); });
    EXPECT_EQ(HTTPCache_writeBuffer(cache, data.data(), (long long)data.size()), (long long)size);
    // outputCount is 0 right after the write, so none of it was kept back.
    EXPECT_EQ(cache->outputCount, 0);
    EXPECT_EQ(HTTPCache_flush(cache), 1);
    reader.join();
    EXPECT_EQ(got, data);
    EXPECT_EQ(HTTPCache_bytesWritten(cache), (long long)size);
}

TEST_F(CachePair, PeerThatNeverReadsFailsTheWrite) {
    HTTPCache_setTimeout(cache, 100);
    std::string block(1 << 20, 'w');
    long long r = 0;
    // 1 MiB blocks go to a peer that never reads, until a write fails or 64 have been tried. Once
    // the socket is full, a wait runs past the 100 ms limit and the write returns
    // HTTPCACHE_SHORT_WRITE.
    for (int i = 0; i < 64 && r >= 0; i++) r = HTTPCache_writeBuffer(cache, block.data(), (long long)block.size());
    EXPECT_EQ(r, HTTPCACHE_SHORT_WRITE);
    EXPECT_EQ(HTTPCache_lastErrno(cache), ETIMEDOUT);
}

TEST_F(CachePair, WriteToClosedPeerIsShort) {
    peerClose();
    std::string block(HTTPCACHE_OUTPUT_SIZE * 3, 'w');
    // Three times the output buffer forces a send, which fails on the closed peer and leaves a
    // non-zero lastErrno.
    EXPECT_EQ(HTTPCache_writeBuffer(cache, block.data(), (long long)block.size()), HTTPCACHE_SHORT_WRITE);
    EXPECT_NE(HTTPCache_lastErrno(cache), 0);
}

// holdsHeaderIn returns 1 when the bytes from `from` onward hold a blank line, whether lines end
// in CRLF or a bare LF. A trailing lone CR does not yet count as a blank line.
TEST(HTTPCacheHeader, WholeHeaderIsFoundWhereverItsBlankLineIs) {
    struct Case {
        const char* text;
        size_t from;
        bool whole;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0, true},
        {"GET / HTTP/1.1\nHost: a\n\n", 0, true},
        {"GET / HTTP/1.1\r\nHost: a\r\n", 0, false},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r", 0, false},
        {"\r\n", 0, true},  // an empty first line: the pipeline refuses it
        {"GET / HTTP/1.1\r\n\r\nbody", 0, true},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 24, true},  // looking from just before the end
        {"", 0, false},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const unsigned char*>(c.text);
        // In the case starting at 24, that offset is the line feed ending the Host line, and the
        // blank line after it is still found.
        EXPECT_EQ(HTTPCache_holdsHeaderIn(data, strlen(c.text), c.from), c.whole ? 1 : 0) << c.text;
    }
}

TEST_F(CachePair, BodyBelowTheMinimumRateEnds) {
    // 1000 bytes a second after a head start of 200 ms; the peer sends 10
    // bytes every 20 ms (500 a second).
    HTTPCache_setTimeout(cache, 5000);
    // At 1000 bytes a second with 200 ms of grace, a peer sending 500 a second falls behind. The
    // read ends short of 100000, after some bytes, with ETIMEDOUT.
    HTTPCache_setMinRate(cache, 1000, 200);
    HTTPCache_setDeadline(cache, 0);
    std::atomic<bool> stop{false};
    std::thread slow([&] {
        while (!stop) {
            if (send(ends[1], "0123456789", 10, MSG_NOSIGNAL) != 10) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<char> body(100000);
    long long got = HTTPIO_readBuffer(cache, body.data(), (long long)body.size());
    stop = true;
    slow.join();
    EXPECT_LT(got, 100000);
    EXPECT_GT(got, 0);
    EXPECT_EQ(HTTPCache_lastErrno(cache), ETIMEDOUT);
}

TEST_F(CachePair, InterruptedWaitsEndAtOnce) {
    HTTPCache_setTimeout(cache, 30000);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // interruptWaits takes no cache and is called from another thread, yet it ends this
        // cache's wait with ECANCELED long before 30 s. resumeWaits must be called before waits
        // work again.
        HTTPCache_interruptWaits();
    });
    EXPECT_EQ(HTTPCache_readChar(cache), HTTPCACHE_EOF);
    stopper.join();
    // Ended by the interruption, not by the 30 s timeout.
    EXPECT_EQ(HTTPCache_lastErrno(cache), ECANCELED);
    HTTPCache_resumeWaits();
    peerSend("x");
    EXPECT_EQ(HTTPCache_readChar(cache), 'x') << "waits work again once resumed";
}

// Two TCP connections on loopback (splice needs sockets a pipe can feed).
class CacheRelay : public ::testing::Test {
protected:
    int server[2] = {-1, -1};  // [0] read through `from`, [1] the web server's end
    int client[2] = {-1, -1};  // [0] written through `to`, [1] the browser's end
    HTTPCache* from = nullptr;
    HTTPCache* to = nullptr;

    // Binds a listener to loopback with port 0, reads back the port that was chosen, connects,
    // accepts and closes the listener. out[1] is the connecting end and out[0] the accepted one.
    static void tcpPair(int out[2]) {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(l, 1), 0);
        ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
        out[1] = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(out[1], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        out[0] = accept(l, nullptr, nullptr);
        close(l);
    }
    void SetUp() override {
        tcpPair(server);
        tcpPair(client);
        from = HTTPCache_new();
        to = HTTPCache_new();
        HTTPCache_setSockfd(from, server[0]);
        HTTPCache_setSockfd(to, client[0]);
        HTTPCache_setTimeout(from, 2000);
        HTTPCache_setTimeout(to, 2000);
    }
    void TearDown() override {
        HTTPCache_delete(from);
        HTTPCache_delete(to);
        for (int fd : {server[0], server[1], client[0], client[1]})
            if (fd >= 0) close(fd);
    }
};

TEST_F(CacheRelay, BodyMovesWithWhatWasBufferedAndGathered) {
    // More than 3 MiB, far beyond what either cache buffers, so the relay must move the body in
    // many rounds.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < body.size(); i++) body[i] = (char)('a' + i % 23);
    // The header is gathered on the browser side; the first body bytes were
    // read with the web server's header.
    ASSERT_EQ(HTTPCache_writeBuffer(to, "HEAD\r\n", 6), 6);
    // 100 bytes are sent ahead and one is read, so 99 body bytes sit in the source's buffer when
    // the relay starts.
    ASSERT_EQ(send(server[1], body.data(), 100, 0), 100);
    ASSERT_EQ(HTTPCache_readChar(from), 'a');
    std::thread web([&] {
        size_t at = 100;
        while (at < body.size()) {
            ssize_t r = send(server[1], body.data() + at, std::min<size_t>(65536, body.size() - at), MSG_NOSIGNAL);
            if (r <= 0) break;
            at += (size_t)r;
        }
        // "NEXT" follows the body on the same socket, and the relay must stop at exactly n bytes
        // and leave it unread.
        send(server[1], "NEXT", 4, MSG_NOSIGNAL);  // the next answer stays unread
    });
    std::string got;
    std::thread browser([&] {
        char buf[65536];
        while (got.size() < body.size() + 5) {
            ssize_t r = recv(client[1], buf, sizeof buf, 0);
            if (r <= 0) break;
            got.append(buf, (size_t)r);
        }
    });
    // n is the body less the one byte that readChar already took.
    long long n = (long long)body.size() - 1;
    // relay returns the count it moved. The gathered "HEAD\r\n" reaches the browser ahead of the
    // body, then the buffered bytes, then the rest.
    EXPECT_EQ(HTTPCache_relay(from, to, n), n);
    EXPECT_EQ(HTTPCache_flush(to), 1);
    web.join();
    browser.join();
    EXPECT_EQ(got, "HEAD\r\n" + body.substr(1));
    // 6 header bytes plus the n relayed bytes.
    EXPECT_EQ(HTTPCache_bytesWritten(to), 6 + n);
    char next[5] = {};
    EXPECT_EQ(HTTPIO_readBuffer(from, next, 4), 4);
    EXPECT_STREQ(next, "NEXT");
}

TEST_F(CacheRelay, EarlyEndOfTheSourceGivesWhatMoved) {
    ASSERT_EQ(send(server[1], "abcdef", 6, 0), 6);
    shutdown(server[1], SHUT_WR);
    // The source ends after 6 of the 100 bytes asked for, and relay returns the 6 it moved.
    EXPECT_EQ(HTTPCache_relay(from, to, 100), 6);
}

TEST(HTTPCacheRecord, NullRecordIsTolerated) {
    // On a null record the getters return -1, 0 or null, readChar returns HTTPCACHE_FAILED and
    // flush returns 0.
    EXPECT_EQ(HTTPCache_sockfd(nullptr), -1);
    EXPECT_EQ(HTTPCache_bytesRead(nullptr), 0);
    EXPECT_EQ(HTTPCache_ssl(nullptr), nullptr);
    EXPECT_EQ(HTTPCache_readChar(nullptr), HTTPCACHE_FAILED);
    EXPECT_EQ(HTTPCache_flush(nullptr), 0);
    HTTPCache_reset(nullptr);
    HTTPCache_delete(nullptr);
}

// ---- TLS ----

using TlsKeys = vltest::SelfSignedCert;

class CacheTls : public ::testing::Test {
protected:
    // One self-signed certificate and key, made once for the suite and shared by every test.
    static TlsKeys* keys;
    int ends[2] = {-1, -1};
    SSL_CTX* serverCtx = nullptr;
    SSL_CTX* clientCtx = nullptr;
    SSL* server = nullptr;  // read through the cache
    SSL* client = nullptr;  // the peer
    HTTPCache* cache = nullptr;

    static void SetUpTestSuite() { keys = new TlsKeys; }
    static void TearDownTestSuite() { delete keys; }

    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        serverCtx = SSL_CTX_new(TLS_server_method());
        clientCtx = SSL_CTX_new(TLS_client_method());
        ASSERT_EQ(SSL_CTX_use_certificate(serverCtx, keys->cert), 1);
        ASSERT_EQ(SSL_CTX_use_PrivateKey(serverCtx, keys->key), 1);
        server = SSL_new(serverCtx);
        client = SSL_new(clientCtx);
        SSL_set_fd(server, ends[0]);
        SSL_set_fd(client, ends[1]);
        int connected = 0;
        // SSL_connect runs on a thread because both ends of the handshake block on the same socket
        // pair while SSL_accept completes on the test thread.
        std::thread peer([&] { connected = SSL_connect(client); });
        ASSERT_EQ(SSL_accept(server), 1);
        peer.join();
        ASSERT_EQ(connected, 1);
        cache = HTTPCache_new();
        HTTPCache_setSockfd(cache, ends[0]);
        // The cache keeps the socket descriptor and reads and writes through the server handle on
        // it.
        HTTPCache_setSsl(cache, server);
        HTTPCache_setTimeout(cache, 2000);
    }
    void TearDown() override {
        HTTPCache_delete(cache);
        SSL_free(server);
        SSL_free(client);
        SSL_CTX_free(serverCtx);
        SSL_CTX_free(clientCtx);
        for (int fd : ends)
            if (fd >= 0) close(fd);
    }
    std::string line() {
        char buf[8191];
        int n = HTTPIO_readLine(cache, buf, 8190);
        return n < 0 ? "<" + std::to_string(n) + ">" : std::string(buf, (size_t)n);
    }
};
TlsKeys* CacheTls::keys = nullptr;

TEST_F(CacheTls, ReadsAndWritesGoThroughTheHandle) {
    std::string body(3000, 'q');
    std::string msg = "POST / HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + body;
    ASSERT_EQ(SSL_write(client, msg.data(), (int)msg.size()), (int)msg.size());
    EXPECT_EQ(line(), "POST / HTTP/1.1");
    EXPECT_EQ(line(), "Content-Length: 3000");
    EXPECT_EQ(line(), "");
    std::string got(3000, '\0');
    EXPECT_EQ(HTTPIO_readBuffer(cache, got.data(), 3000), 3000);
    EXPECT_EQ(got, body);

    EXPECT_EQ(HTTPCache_writeBuffer(cache, "HTTP/1.1 204 No Content\r\n\r\n", 27), 27);
    EXPECT_EQ(HTTPCache_flush(cache), 1);
    char buf[64];
    // The 27 bytes of the answer arrive in one SSL_read once flushed.
    EXPECT_EQ(SSL_read(client, buf, sizeof buf), 27);
    EXPECT_EQ(HTTPCache_bytesWritten(cache), 27);
}

TEST_F(CacheTls, SilentPeerTimesOut) {
    HTTPCache_setTimeout(cache, 100);
    EXPECT_EQ(line(), "<-16>");
    EXPECT_EQ(HTTPCache_lastErrno(cache), ETIMEDOUT);
}

TEST_F(CacheTls, HalfARecordDoesNotHoldTheReader) {
    // Capture one whole record as the client would send it, then deliver only
    // its first bytes: the reader must give up after its wait limit.
    int spare[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, spare), 0);
    SSL_set_fd(client, spare[0]);
    ASSERT_EQ(SSL_write(client, "GET / HTTP/1.1\r\n", 16), 16);
    char rec[256];
    // The record is captured on a spare pair rather than delivered, so only its first 8 bytes
    // reach the cache's socket.
    ssize_t n = recv(spare[1], rec, sizeof rec, 0);
    ASSERT_GT(n, 10);
    ASSERT_EQ(send(ends[1], rec, 8, 0), 8);
    HTTPCache_setTimeout(cache, 150);
    // Half a record yields no data, so the reader gives up after its 150 ms limit rather than
    // waiting for the rest.
    EXPECT_EQ(line(), "<-16>");
    close(spare[0]);
    close(spare[1]);
}

TEST_F(CacheTls, PeerCloseIsEndOfData) {
    // A close notify from the peer ends data the same way a closed socket does.
    SSL_shutdown(client);
    EXPECT_EQ(line(), "<-16>");
}

TEST_F(CacheTls, OutputIsGatheredIntoFullRecordsUntilTheFlush) {
    const char* parts[] = {"HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n", "\r\n", "ok"};
    std::string whole;
    for (const char* p : parts) {
        ASSERT_EQ(HTTPCache_writeBuffer(cache, p, (long long)strlen(p)), (long long)strlen(p));
        whole += p;
    }
    // The session tickets of the handshake may be there, but no data.
    char buf[256];
    // The peer's socket is made non-blocking only for this check, so SSL_read returns WANT_READ
    // instead of waiting when no application data has come.
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    int early = SSL_read(client, buf, sizeof buf);
    EXPECT_EQ(SSL_get_error(client, early), SSL_ERROR_WANT_READ) << "nothing leaves before the flush";
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
    EXPECT_EQ(HTTPCache_flush(cache), 1);
    int n = SSL_read(client, buf, sizeof buf);
    // All four writes come back from one SSL_read, so they were sent together.
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), whole) << "one record";
    EXPECT_EQ(HTTPCache_flush(cache), 1);  // nothing waiting

    // A write beyond the buffer leaves with what was gathered, in order.
    std::string big(3 * HTTPCACHE_OUTPUT_SIZE + 5, 'b');
    // Every thousandth byte is changed so that misordered pieces would show in the comparison.
    for (size_t i = 0; i < big.size(); i += 1000) big[i] = (char)('a' + i % 26);
    std::string got;
    std::thread reader([&] {
        char piece[16384];
        while (got.size() < 100 + big.size()) {
            int r = SSL_read(client, piece, sizeof piece);
            if (r <= 0) break;
            got.append(piece, (size_t)r);
        }
    });
    // 100 bytes are gathered first, and the large write must send them ahead of its own bytes.
    ASSERT_EQ(HTTPCache_writeBuffer(cache, std::string(100, 'h').data(), 100), 100);
    ASSERT_EQ(HTTPCache_writeBuffer(cache, big.data(), (long long)big.size()), (long long)big.size());
    EXPECT_EQ(HTTPCache_flush(cache), 1);
    reader.join();
    EXPECT_EQ(got, std::string(100, 'h') + big);
    EXPECT_EQ(HTTPCache_bytesWritten(cache), (long long)(whole.size() + 100 + big.size()));

    HTTPCache_clearSsl(cache);
    EXPECT_EQ(HTTPCache_ssl(cache), nullptr);
    // After clearSsl, setting a null handle leaves none.
    HTTPCache_setSsl(cache, nullptr);  // none is ignored
    EXPECT_EQ(HTTPCache_ssl(cache), nullptr);
}

}  // namespace
