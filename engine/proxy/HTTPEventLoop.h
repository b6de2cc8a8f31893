// The event loop of one listener: accepts connections and holds them while
// no request of theirs is in service (reading a request header up to its
// deadline, waiting between keep-alive requests), all on one thread with
// epoll. A connection whose next request header is complete goes to the
// listener's pool (HTTPThreadPool) for a client thread.
//
// Deadlines: a request header must be complete within the keep-alive
// time-out from the accept, or from the end of the previous answer. An idle
// connection is then closed quietly; one that sent part of a header gets
// the line "request header not complete in time".
//
// Open connections (waiting, queued or in service) are bounded by a limit
// much larger than the client threads, from the descriptors the process may
// open; at the limit the connection waiting longest is closed for a new one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

struct HTTPConnection;
struct HTTPThreadPool;
struct VLStatsLog;
struct ssl_ctx_st;
typedef struct ssl_ctx_st SSL_CTX;

struct HTTPEventLoop {
    int epollFd = -1;
    int wakeFd = -1;                  // eventfd: the stop request
    std::mutex lock;                  // guards the waiting list, open and closed
    HTTPConnection* head = nullptr;   // waiting connections, earliest deadline first
    HTTPConnection* tail = nullptr;
    size_t open = 0;                  // connections held: waiting, queued and in service
    size_t openMax = 0;               // 0 until the loop runs: then from the descriptor limit
    bool closed = false;              // the loop ended: connections given back are closed
    HTTPConnection* evicted = nullptr;  // closed for a new one; freed after the events at hand
    VLStatsLog* statsLog = nullptr;   // not owned
    int threadNum = 0;                // the loop thread's number in log lines
    SSL_CTX* sslCtx = nullptr;        // HTTPS listener: connections handshake here first; not owned
};

HTTPEventLoop* HTTPEventLoop_new();
void HTTPEventLoop_delete(HTTPEventLoop* loop);
void HTTPEventLoop_setStatsLog(HTTPEventLoop* loop, VLStatsLog* log);
// Makes the loop's connections TLS connections of ctx: each does its
// handshake in the loop, within the header deadline, before its first
// request; a silent or stalled client never holds a client thread.
void HTTPEventLoop_setSsl(HTTPEventLoop* loop, SSL_CTX* ctx);
// Accepts on listenFd and serves the waiting connections until the engine
// stops; then closes every waiting connection. threadNum names the loop's
// thread in log lines. 1, or 0 when the loop could not start.
int HTTPEventLoop_run(HTTPEventLoop* loop, int listenFd, HTTPThreadPool* pool, int threadNum);
void HTTPEventLoop_wake(HTTPEventLoop* loop);
// A client thread gives a connection back after an answer: it waits for its
// next request here, with a new header deadline. The caller is responsible
// for the input holding no complete request header.
void HTTPEventLoop_park(HTTPEventLoop* loop, HTTPConnection* conn);
// Ends a connection: closes its socket unless it is already closed (fd -1),
// writes its statistics, logs "done" and frees the record. threadNum: the
// thread that served it last.
void HTTPEventLoop_finish(HTTPEventLoop* loop, HTTPConnection* conn, int threadNum);
// Finishes each connection of a list linked through next.
void HTTPEventLoop_closeList(HTTPEventLoop* loop, HTTPConnection* list);
// Open connections now (for tests and statistics).
size_t HTTPEventLoop_openCount(HTTPEventLoop* loop);
