// The event loop of a listener: a client thread takes a connection once its
// request header is complete, idle connections wait without a thread, the
// oldest gives way at the limit, deadlines end idle and slow connections but
// not those whose bytes wait for a free thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "CVApp.h"
#include "HTTPConnection.h"
#include "HTTPEventLoop.h"
#include "HTTPThreadPool.h"
#include "VLProcess.h"
#include "VLProperties.h"

namespace {

// Each test gets a fresh CVApp installed as the global vl_app, a thread pool whose event loop runs
// on its own thread, and a loopback listener on a free port. TearDown restores the previous vl_app
// afterwards.
class EventLoop : public ::testing::Test {
protected:
    CVApp* app = nullptr;
    // Holds whatever vl_app was before SetUp so that TearDown can put it back.
    CVApp* savedApp = nullptr;
    HTTPThreadPool* pool = nullptr;
    int listener = -1;
    int port = 0;
    std::thread loopThread;
    // Every socket opened by connectOne, closed in TearDown after the loop has stopped.
    std::vector<int> clients;

    void SetUp() override {
        savedApp = vl_app;
        app = CVApp_new();
        ASSERT_NE(app, nullptr);
        vl_app = app;
        pool = HTTPThreadPool_new();
        ASSERT_NE(pool, nullptr);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // sin_port stays zero from the value-initialisation, so bind picks a free port;
        // getsockname then reads that port back for connectOne.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 64), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    // openMax is stored before the loop thread starts, so the loop sees the limit from its first
    // pass.
    void start(size_t openMax) {
        pool->loop->openMax = openMax;
        loopThread = std::thread([this] { HTTPEventLoop_run(pool->loop, listener, 1); });
    }
    // The order matters: stopping is set and every waiter is woken so the loop thread returns and
    // can be joined before the pool it runs on is deleted.
    void TearDown() override {
        CVApp_setStopping(app, 1);
        HTTPThreadPool_wakeAll(pool);
        if (loopThread.joinable()) loopThread.join();
        HTTPThreadPool_delete(pool);
        for (int fd : clients) close(fd);
        close(listener);
        vl_app = savedApp;
        CVApp_delete(app);
    }
    // The five-second receive timeout bounds each blocking recv that waits for a close, so a
    // connection that is never shut fails the test instead of hanging it.
    int connectOne() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        clients.push_back(fd);
        return fd;
    }
    // Polls up to 500 times at 10 ms, about five seconds, for the loop's open count to reach n,
    // then checks it so that a timeout is reported.
    void waitOpen(size_t n) {
        for (int i = 0; i < 500 && HTTPEventLoop_openCount(pool->loop) != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(HTTPEventLoop_openCount(pool->loop), n);
    }
};

TEST_F(EventLoop, HeaderInPiecesIsQueuedOnceWhole) {
    start(100);
    int fd = connectOne();
    // These 18 bytes lack the blank line that ends a header, so the loop keeps the connection
    // without queueing it.
    ASSERT_EQ(send(fd, "GET / HTTP/1.1\r\nHo", 18, 0), 18);
    waitOpen(1);
    // The header is now complete and is followed by the start of a second request; the taken
    // connection carries all of these bytes.
    ASSERT_EQ(send(fd, "st: a\r\n\r\nGET /next", 18, 0), 18);
    HTTPConnection* conn = HTTPThreadPool_take(pool);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->input, "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next");
    EXPECT_STREQ(conn->ip, "127.0.0.1");
    // Given back with part of the next request: it waits again for the rest.
    conn->input = "GET /next";
    // Handing the connection back puts it under the loop again; it is queued only once the header
    // of "GET /next" is whole.
    HTTPEventLoop_park(pool->loop, conn);
    ASSERT_EQ(send(fd, " HTTP/1.1\r\n\r\n", 13, 0), 13);
    conn = HTTPThreadPool_take(pool);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->input, "GET /next HTTP/1.1\r\n\r\n");
    // With 1 the connection is ended rather than kept, so the loop counts none open.
    HTTPEventLoop_finish(pool->loop, conn, 1);
    EXPECT_EQ(HTTPEventLoop_openCount(pool->loop), 0u);
}

TEST_F(EventLoop, AtTheLimitTheOldestWaitingConnectionGivesWay) {
    // With a limit of three, three silent connections fill the loop; a fourth that sends a whole
    // header must push one out.
    start(3);
    int oldest = connectOne();
    // Waiting for the first connection before opening the others makes it the oldest in the loop's
    // order.
    waitOpen(1);
    connectOne();
    connectOne();
    waitOpen(3);
    int fresh = connectOne();
    ASSERT_EQ(send(fresh, "GET / HTTP/1.1\r\n\r\n", 18, 0), 18);
    HTTPConnection* conn = HTTPThreadPool_take(pool);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->input, "GET / HTTP/1.1\r\n\r\n");
    char c;
    // recv returning 0 means the peer closed the connection in an orderly way.
    EXPECT_EQ(recv(oldest, &c, 1, 0), 0) << "the oldest connection was closed";
    HTTPEventLoop_finish(pool->loop, conn, 1);
    // The oldest connection was closed and the fresh one was finished, which leaves the other two.
    waitOpen(2);
}

TEST_F(EventLoop, DeadlinesEndSilentClientsButNotBytesWaitingForAThread) {
    VLProperties props;
    // A keep-alive timeout of one second; the sleeps of 2.5 s below pass that deadline with room
    // to spare.
    VLProperties_setKeepAliveTimeout(&props, 1);
    // props lives on this stack frame, so vl_properties is cleared before the test returns.
    vl_properties = &props;
    start(100);
    // Its whole header comes at once, but no client thread is free for it
    // until after its deadline.
    int waited = connectOne();
    ASSERT_EQ(send(waited, "GET /a HTTP/1.1\r\n\r\n", 19, 0), 19);
    int idle = connectOne();
    waitOpen(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    char c;
    EXPECT_EQ(recv(idle, &c, 1, 0), 0) << "the idle connection was shut down at its deadline";
    // MSG_DONTWAIT makes recv return -1 at once when nothing has arrived; 0 would mean the
    // connection had been closed.
    EXPECT_EQ(recv(waited, &c, 1, MSG_DONTWAIT), -1) << "the waiting request was left alone";
    HTTPConnection* conn = nullptr;
    for (int i = 0; i < 5 && !conn; ++i) conn = HTTPThreadPool_take(pool);  // the first may end the idle one
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->input, "GET /a HTTP/1.1\r\n\r\n");
    // A header that trickles in past the deadline ends the connection.
    conn->input.clear();
    HTTPEventLoop_park(pool->loop, conn);
    ASSERT_EQ(send(waited, "GET /b", 6, 0), 6);
    // The taker blocks in take, so the partial header is not stuck for want of a free thread; it
    // never completes, and the deadline must close it.
    std::thread taker([this] { HTTPThreadPool_take(pool); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(recv(waited, &c, 1, 0), 0);
    waitOpen(0);
    // Stopping and waking the pool releases the taker, which would otherwise stay blocked in take.
    CVApp_setStopping(app, 1);
    HTTPThreadPool_wakeAll(pool);
    taker.join();
    vl_properties = nullptr;
}

}  // namespace
