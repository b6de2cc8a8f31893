#include "HTTPThreadPool.h"

#include <new>

#include "CVApp.h"
#include "CVLog.h"
#include "HTTPConnection.h"
#include "HTTPEventLoop.h"
#include "VLProcess.h"

HTTPThreadPool* HTTPThreadPool_new() {
    HTTPThreadPool* p = new (std::nothrow) HTTPThreadPool();
    if (p) p->loop = HTTPEventLoop_new();
    if (!p || !p->loop) {
        CVLog_error("HTTPThreadPool", "new", "new failed");
        delete p;
        return nullptr;
    }
    return p;
}

void HTTPThreadPool_delete(HTTPThreadPool* p) {
    if (!p) return;
    HTTPEventLoop_closeList(p->loop, HTTPThreadPool_drain(p));
    HTTPEventLoop_delete(p->loop);
    delete p;
}

void HTTPThreadPool_put(HTTPThreadPool* p, HTTPConnection* conn) {
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        conn->next = nullptr;
        conn->prev = p->tail;
        if (p->tail) p->tail->next = conn;
        else p->head = conn;
        p->tail = conn;
        p->queued++;
    }
    p->ready.notify_one();
}

HTTPConnection* HTTPThreadPool_take(HTTPThreadPool* p) {
    std::unique_lock<std::mutex> lock(p->mutex);
    p->ready.wait(lock, [p] { return p->head || p->stopping || CVApp_isStopping(vl_app); });
    if (p->stopping || CVApp_isStopping(vl_app)) return nullptr;
    HTTPConnection* conn = p->head;
    p->head = conn->next;
    if (p->head) p->head->prev = nullptr;
    else p->tail = nullptr;
    p->queued--;
    conn->next = conn->prev = nullptr;
    return conn;
}

void HTTPThreadPool_stop(HTTPThreadPool* p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->stopping = true;
    }
    p->ready.notify_all();
}

HTTPConnection* HTTPThreadPool_drain(HTTPThreadPool* p) {
    if (!p) return nullptr;
    std::lock_guard<std::mutex> lock(p->mutex);
    HTTPConnection* all = p->head;
    p->head = p->tail = nullptr;
    p->queued = 0;
    return all;
}

void HTTPThreadPool_wakeAll(HTTPThreadPool* p) {
    if (!p) return;
    HTTPEventLoop_wake(p->loop);
    p->ready.notify_all();
}
