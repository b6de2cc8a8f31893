// One browser connection while the engine holds it. Between requests it
// waits in the event loop of its listener (HTTPEventLoop) without a thread;
// when bytes come, a client thread takes it from the loop's set, reads them
// and, once the header of its next request is complete, serves the request
// and gives the connection back.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

struct HTTPStats;
struct VLStatsLog;
struct ssl_st;
typedef struct ssl_st SSL;

enum {
    HTTPCONNECTION_LIVE = 0,
    HTTPCONNECTION_TIMED_OUT = 1,  // its header deadline passed while it sent nothing
    HTTPCONNECTION_EVICTED = 2,    // closed to make room for a new connection
};

struct HTTPConnection {
    int fd = -1;                       // owned: closed by whoever ends the connection
    char ip[INET_ADDRSTRLEN] = "";     // client address, dotted decimal
    std::string input;                 // received, not yet served: the start of the next request
    int64_t deadline = 0;              // monotonic ms by which the next request header must be complete
    HTTPStats* stats = nullptr;        // owned: what the connection served, flushed when it ends
    HTTPConnection* prev = nullptr;    // links of the loop's waiting or ended list
    HTTPConnection* next = nullptr;
    bool waiting = false;              // in one of the loop's lists (guarded by the loop's lock)
    bool registered = false;           // in the loop's epoll set
    bool counted = false;              // counted among the loop's open connections
    // A thread took its event and works on it: the loop then leaves it alone.
    std::atomic<bool> inHand{false};
    // HTTPCONNECTION_*: set by the loop, which shuts the socket down so
    // that the thread taking the next event ends the connection.
    std::atomic<int> ended{HTTPCONNECTION_LIVE};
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
