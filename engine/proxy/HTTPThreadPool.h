// Hand-off between the event loop of one listener and its client threads:
// connections whose next request header is complete wait here, in the order
// they became ready, for a client thread. The number of client threads
// (max-connections) bounds the requests in service; open connections wait
// in the event loop and cost no thread.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>

struct HTTPConnection;
struct HTTPEventLoop;

struct HTTPThreadPool {
    std::mutex mutex;                    // guards the queue and the stop mark
    std::condition_variable ready;       // a connection was queued, or the pool stops
    HTTPConnection* head = nullptr;      // the ready queue, oldest first
    HTTPConnection* tail = nullptr;
    size_t queued = 0;
    bool stopping = false;
    HTTPEventLoop* loop = nullptr;       // owned
};

// A pool with an empty queue and its event loop; none after logging
// "new failed".
HTTPThreadPool* HTTPThreadPool_new();
// Frees the pool and its loop; connections still queued are closed.
void HTTPThreadPool_delete(HTTPThreadPool* p);
// Queues a connection for the next free client thread.
void HTTPThreadPool_put(HTTPThreadPool* p, HTTPConnection* conn);
// Waits for a queued connection and takes it; none once the pool stops.
HTTPConnection* HTTPThreadPool_take(HTTPThreadPool* p);
// Marks the pool stopping and wakes every waiting client thread.
void HTTPThreadPool_stop(HTTPThreadPool* p);
// Takes the whole queue (at the stop, after the client threads ended): its
// first connection, the others linked through next.
HTTPConnection* HTTPThreadPool_drain(HTTPThreadPool* p);
// Wakes the event loop and the client threads so they see the stop flag
// (used by the stop request).
void HTTPThreadPool_wakeAll(HTTPThreadPool* p);
