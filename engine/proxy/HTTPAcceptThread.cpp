#include "HTTPAcceptThread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "CVApp.h"
#include "CVLog.h"
#include "HTTPClientThread.h"
#include "HTTPListener.h"
#include "HTTPThreadPool.h"
#include "VLProcess.h"

static const char* MOD = "HTTPAcceptThread";

static void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

HTTPAcceptThread* HTTPAcceptThread_new() {
    HTTPAcceptThread* at = new (std::nothrow) HTTPAcceptThread();
    if (at) {
        at->thread = CVThread_new();
        at->pool = HTTPThreadPool_new();
    }
    if (!at || !at->thread || !at->pool) {
        CVLog_error(MOD, "new", "new failed");
        if (at) {
            CVThread_delete(at->thread, 0);
            HTTPThreadPool_delete(at->pool);
            delete at;
        }
        return nullptr;
    }
    return at;
}

void HTTPAcceptThread_setListener(HTTPAcceptThread* at, HTTPListener* l) {
    if (at && l) at->listener = l;
}

int HTTPAcceptThread_createClientPool(HTTPAcceptThread* at, int count, VLAlertLog* alertLog,
                                      VLStatsLog* statsLog, HTTPSContext* sslContext) {
    if (!at || count <= 0) return 0;
    at->clients = new (std::nothrow) HTTPClientThread*[count]();
    if (!at->clients) {
        CVLog_osError(71, errno, MOD, "createClientPool", "allocation error");
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        HTTPClientThread* ct = HTTPClientThread_new(at->pool, sslContext);
        if (!ct) {
            CVLog_error(MOD, "createClientPool", "new failed");
            return 0;
        }
        HTTPClientThread_setAlertLog(ct, alertLog);
        HTTPClientThread_setStatsLog(ct, statsLog);
        at->clients[at->count++] = ct;
        if (!HTTPClientThread_startThreads(ct)) {
            CVLog_error(MOD, "createClientPool", "spawn failed");
            ct->finished = 1;
            return 0;
        }
    }
    return 1;
}

HTTPThreadPool* HTTPAcceptThread_getThreadPool(HTTPAcceptThread* at) { return at ? at->pool : nullptr; }

static void* accept_func(void* arg) {
    auto* at = static_cast<HTTPAcceptThread*>(arg);
    HTTPThreadPool* pool = at->pool;
    int lfd = HTTPListener_getSocket(at->listener);
    while (!CVApp_isStopping(vl_app)) {
        CVMutex_lock(pool->mutex);
        while (pool->socket >= 0 && !CVApp_isStopping(vl_app)) CVCondition_wait(pool->slotFree);
        if (CVApp_isStopping(vl_app)) {
            CVMutex_unlock(pool->mutex);
            break;
        }
        // Accept without the pool's mutex: a client thread woken for the
        // previous socket must be able to take it even when no further
        // connection arrives. Only this thread fills the slot, so it stays
        // empty meanwhile.
        CVMutex_unlock(pool->mutex);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int fd = -1;
        while (!CVApp_isStopping(vl_app)) {
            fd = accept4(lfd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
            if (fd >= 0) break;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: retrying at once would spin a CPU.
                sleep_ms(100);
            } else if (errno == EINVAL || errno == EBADF || errno == ENOTSOCK) {
                // The listener was shut down (or is gone): nothing more to accept.
                if (!CVApp_isStopping(vl_app)) sleep_ms(100);
            }
            len = sizeof sa;
        }
        CVMutex_lock(pool->mutex);
        if (!CVApp_isStopping(vl_app) && fd >= 0) {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
            HTTPThreadPool_setClientIp(pool, ip);
            pool->socket = fd;
            CVCondition_signal(pool->socketWaiting);
        } else if (fd >= 0) {
            close(fd);
        }
        CVMutex_unlock(pool->mutex);
        CVThread_yield();
    }
    return nullptr;
}

int HTTPAcceptThread_start(HTTPAcceptThread* at, int join) {
    if (!at) return 0;
    at->pool->socket = -1;
    if (!CVThread_spawn(at->thread, accept_func, at)) return 0;
    if (join) CVThread_join(at->thread);
    return 1;
}

void HTTPAcceptThread_stop(HTTPAcceptThread* at) {
    if (!at) return;
    CVLog_flush();
    HTTPThreadPool* pool = at->pool;
    for (int i = 0; i < at->count; ++i) {
        sleep_ms(2);
        CVCondition_signal(pool->socketWaiting);
    }
    // Connections in progress: shut their sockets down so the serving thread's
    // reads and writes fail; that thread closes its own descriptor.
    for (int i = 0; i < at->count; ++i) {
        int fd = HTTPClientThread_sockfd(at->clients[i]);
        if (HTTPClientThread_shutdownSocket(at->clients[i]) && vl_log_at(3))
            CVLog_msg("HTTPAcceptThread", "stop", "Closed socket: %d", fd);
    }
    for (int i = 0; i < at->count; ++i) {
        HTTPClientThread* ct = at->clients[i];
        while (!HTTPClientThread_finished(ct)) {
            CVCondition_signal(pool->socketWaiting);
            sleep_ms(10);
        }
        HTTPClientThread_delete(ct);
        at->clients[i] = nullptr;
    }
    at->count = 0;
    // The accept thread itself ends once its listener is shut down.
    CVCondition_signal(pool->slotFree);
    CVThread_join(at->thread);
    // A socket accepted but never taken would leak.
    if (pool->socket >= 0) {
        close(pool->socket);
        pool->socket = -1;
    }
}

void HTTPAcceptThread_delete(HTTPAcceptThread* at) {
    if (!at) return;
    if (vl_log_at(3)) CVLog_msg(MOD, "delete", "ending accept thread");
    CVThread_delete(at->thread, 0);
    HTTPThreadPool_delete(at->pool);
    delete[] at->clients;
    delete at;
}
