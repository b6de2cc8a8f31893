/*
 * Each pool owns one event loop. Client threads block in HTTPThreadPool_take, which waits on the
 * loop at most one tick at a time, so the pool's stop flag and engine shutdown are checked every
 * second. Stop and wakeAll cut those waits short.
 */
#include "HTTPThreadPool.h"

#include <new>

#include "CVApp.h"
#include "CVLog.h"
#include "HTTPEventLoop.h"
#include "VLProcess.h"

namespace {

// Longest wait before the stop flag is looked at again.
constexpr int kTickMs = 1000;

}  // namespace

HTTPThreadPool* HTTPThreadPool_new() {
    HTTPThreadPool* p = new (std::nothrow) HTTPThreadPool();
    if (p) p->loop = HTTPEventLoop_new();
    // If the loop cannot be created, the pool is freed too, so the caller gets a single null for
    // either failure.
    if (!p || !p->loop) {
        CVLog_error("HTTPThreadPool", "new", "new failed");
        delete p;
        return nullptr;
    }
    return p;
}

void HTTPThreadPool_delete(HTTPThreadPool* p) {
    if (!p) return;
    HTTPEventLoop_delete(p->loop);
    delete p;
}

HTTPConnection* HTTPThreadPool_take(HTTPThreadPool* p, void (*idle)(void*), void* arg) {
    if (!p) return nullptr;
    while (!p->stopping.load() && !CVApp_isStopping(vl_app)) {
        if (idle) idle(arg);
        if (HTTPConnection* conn = HTTPEventLoop_next(p->loop, kTickMs)) return conn;
    }
    return nullptr;
}

void HTTPThreadPool_stop(HTTPThreadPool* p) {
    if (!p) return;
    // The flag is set before the waiters are woken, so a woken thread finds it set when it checks
    // its loop condition.
    p->stopping.store(true);
    HTTPEventLoop_stopWaiters(p->loop);
}

void HTTPThreadPool_wakeAll(HTTPThreadPool* p) {
    if (!p) return;
    HTTPEventLoop_wake(p->loop);
    HTTPEventLoop_stopWaiters(p->loop);
}
