// One browser connection while the engine holds it. Between requests it
// waits in the event loop of its listener (HTTPEventLoop) without a thread;
// once the header of its next request is complete it is queued in the
// listener's pool (HTTPThreadPool) and served by one client thread, which
// gives it back after the answer.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

struct HTTPStats;
struct VLStatsLog;
struct ssl_st;
typedef struct ssl_st SSL;

struct HTTPConnection {
    int fd = -1;                       // owned: closed by whoever ends the connection
    char ip[INET_ADDRSTRLEN] = "";     // client address, dotted decimal
    std::string input;                 // received, not yet served: the start of the next request
    int64_t deadline = 0;              // monotonic ms by which the next request header must be complete
    HTTPStats* stats = nullptr;        // owned: what the connection served, flushed when it ends
    HTTPConnection* prev = nullptr;    // links of the waiting list or of the ready queue
    HTTPConnection* next = nullptr;
    bool waiting = false;              // in the event loop's waiting list
    bool registered = false;           // in the event loop's epoll set
    SSL* ssl = nullptr;                // owned: HTTPS connections only
    bool handshaking = false;          // the TLS handshake is not done yet
};

// A record for an accepted socket; its statistics are started and given the
// statistics log. None without memory.
HTTPConnection* HTTPConnection_new(int fd, const char* ip, VLStatsLog* statsLog);
// Frees the record and its SSL handle; the socket is not touched.
void HTTPConnection_delete(HTTPConnection* conn);
// Drops what the input holds, and its memory too when that is large, so an
// idle connection costs little.
void HTTPConnection_clearInput(HTTPConnection* conn);
