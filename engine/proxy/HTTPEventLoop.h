// The event loop of one listener: holds the connections while no request of
// theirs is in service (reading a request header up to its deadline,
// waiting between keep-alive requests) without a thread each.
//
// Two epoll sets. The loop's thread waits on its own for the listener: it
// accepts, puts each connection into the shared set, and enforces the
// deadlines. The client threads wait on the shared set: the thread that
// takes a connection's event reads what came and, once a request header is
// complete, serves it at once, so a request passes no other thread. Each
// connection is armed once (one-shot): only the thread that took its event
// touches it until it is given back.
//
// Deadlines: a request header must be complete within the keep-alive
// time-out from the accept, or from the end of the previous answer. The
// loop then shuts the socket down and the thread that takes the event ends
// the connection: quietly when it was idle, with the line "request header
// not complete in time" when it had sent part of a header. A connection
// with bytes waiting that no thread has read yet (every client thread busy)
// is not the client's fault and is left alone.
//
// Open connections (waiting or in service) are bounded by a limit much
// larger than the client threads, from the descriptors the process may
// open; at the limit the connection waiting longest is closed for a new one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

struct HTTPConnection;
struct VLStatsLog;
struct ssl_ctx_st;
typedef struct ssl_ctx_st SSL_CTX;

struct HTTPEventLoop {
    int epollFd = -1;                 // the loop thread's set: listener and wakeFd
    int wakeFd = -1;                  // eventfd: the stop request, to the loop thread
    int connFd = -1;                  // the shared set of waiting connections
    int stopFd = -1;                  // eventfd in connFd, readable once the client threads must stop
    std::mutex lock;                  // guards both lists, open and closed
    HTTPConnection* head = nullptr;   // waiting connections, earliest deadline first
    HTTPConnection* tail = nullptr;
    HTTPConnection* ended = nullptr;  // shut down by the loop, their last event not taken yet
    size_t open = 0;                  // connections held: waiting and in service
    size_t openMax = 0;               // 0 until the loop runs: then from the descriptor limit
    bool closed = false;              // the loop ended: connections given back are closed
    VLStatsLog* statsLog = nullptr;   // not owned
    int threadNum = 0;                // the loop thread's number in log lines
    SSL_CTX* sslCtx = nullptr;        // HTTPS listener: connections handshake first; not owned
};

HTTPEventLoop* HTTPEventLoop_new();
// Frees the loop and ends every connection it still holds. The caller is
// responsible for no thread using the loop any more.
void HTTPEventLoop_delete(HTTPEventLoop* loop);
void HTTPEventLoop_setStatsLog(HTTPEventLoop* loop, VLStatsLog* log);
// Makes the loop's connections TLS connections of ctx: each does its
// handshake in steps as its bytes come, within the header deadline, before
// its first request; a silent or stalled client never holds a client thread.
void HTTPEventLoop_setSsl(HTTPEventLoop* loop, SSL_CTX* ctx);
// Accepts on listenFd and enforces the deadlines until the engine stops.
// threadNum names the loop's thread in log lines. 1, or 0 when the loop
// could not start.
int HTTPEventLoop_run(HTTPEventLoop* loop, int listenFd, int threadNum);
// Wakes the loop thread (to see the stop flag).
void HTTPEventLoop_wake(HTTPEventLoop* loop);
// Makes every wait for a connection (HTTPEventLoop_next) return at once,
// from now on: the client threads stop.
void HTTPEventLoop_stopWaiters(HTTPEventLoop* loop);
// Waits at most ms for a connection whose request header is complete and
// takes it: reads its bytes into its input, runs its TLS handshake, and
// ends or gives back what is not ready on the way. The connection, or none
// when the wait ended (time-out, or HTTPEventLoop_stopWaiters).
HTTPConnection* HTTPEventLoop_next(HTTPEventLoop* loop, int ms);
// A client thread gives a connection back after an answer: it waits for its
// next request here, with a new header deadline. The caller is responsible
// for the input holding no complete request header.
void HTTPEventLoop_park(HTTPEventLoop* loop, HTTPConnection* conn);
// Ends a connection: closes its socket unless it is already closed (fd -1),
// writes its statistics, logs "done" and frees the record. threadNum: the
// thread that served it last. The caller is responsible for the connection
// being in none of the loop's lists.
void HTTPEventLoop_finish(HTTPEventLoop* loop, HTTPConnection* conn, int threadNum);
// Ends every connection the loop holds (at the stop, once no thread
// serves or takes connections any more).
void HTTPEventLoop_closeAll(HTTPEventLoop* loop);
// Open connections now (for tests and statistics).
size_t HTTPEventLoop_openCount(HTTPEventLoop* loop);
