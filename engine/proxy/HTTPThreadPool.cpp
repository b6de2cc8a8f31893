#include "HTTPThreadPool.h"

#include <new>

#include "CVLog.h"

HTTPThreadPool* HTTPThreadPool_new() {
    HTTPThreadPool* p = new (std::nothrow) HTTPThreadPool();
    if (!p) {
        CVLog_error("HTTPThreadPool", "new", "new failed");
        return nullptr;
    }
    p->socket = -1;
    p->mutex = CVMutex_new(nullptr);
    p->slotFree = p->mutex ? CVCondition_new(p->mutex, nullptr) : nullptr;
    p->socketWaiting = p->mutex ? CVCondition_new(p->mutex, nullptr) : nullptr;
    if (!p->mutex || !p->slotFree || !p->socketWaiting) {
        CVLog_error("HTTPThreadPool", "new", "new failed");
        HTTPThreadPool_delete(p);
        return nullptr;
    }
    return p;
}

void HTTPThreadPool_delete(HTTPThreadPool* p) {
    if (!p) return;
    CVCondition_delete(p->slotFree);
    CVCondition_delete(p->socketWaiting);
    CVMutex_delete(p->mutex);
    delete p;
}

void HTTPThreadPool_setClientIp(HTTPThreadPool* p, const char* ip) {
    if (p) p->clientIp = ip ? ip : "";
}

void HTTPThreadPool_wakeAll(HTTPThreadPool* p) {
    if (p) CVCondition_signal(p->slotFree);
}
