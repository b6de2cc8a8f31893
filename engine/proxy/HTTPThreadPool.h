// The client threads' side of a listener's event loop: a client thread asks
// its pool for the next connection whose request header is complete, and
// takes it straight from the loop's shared set (HTTPEventLoop_next), so no
// other thread hands it over. The number of client threads
// (max-connections) bounds the requests in service; open connections wait
// in the event loop and cost no thread.
#pragma once
#include <atomic>

struct HTTPConnection;
struct HTTPEventLoop;

struct HTTPThreadPool {
    std::atomic<bool> stopping{false};
    HTTPEventLoop* loop = nullptr;  // owned
};

// A pool and its event loop; none after logging "new failed".
HTTPThreadPool* HTTPThreadPool_new();
// Frees the pool and its loop; connections the loop still holds are closed.
// The caller is responsible for no thread using the pool any more.
void HTTPThreadPool_delete(HTTPThreadPool* p);
// Waits for a connection whose request header is complete and takes it;
// none once the pool or the engine stops. idle, when given, is called with
// arg before every wait, so at least once a second while nothing comes.
HTTPConnection* HTTPThreadPool_take(HTTPThreadPool* p, void (*idle)(void*) = nullptr, void* arg = nullptr);
// Marks the pool stopping and wakes every waiting client thread.
void HTTPThreadPool_stop(HTTPThreadPool* p);
// Wakes the event loop and the client threads so they see the stop flag
// (used by the stop request).
void HTTPThreadPool_wakeAll(HTTPThreadPool* p);
