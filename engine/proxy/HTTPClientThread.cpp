#include "HTTPClientThread.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "CVApp.h"
#include "CVLog.h"
#include "HTTPCache.h"
#include "HTTPClient.h"
#include "HTTPRequest.h"
#include "HTTPStats.h"
#include "HTTPThreadPool.h"
#include "VLProcess.h"
#include "VLStats.h"
#include "VLStatsLog.h"

static const char* MOD = "HTTPClientThread";

HTTPClientThread* HTTPClientThread_new(HTTPThreadPool* pool, HTTPSContext* sslContext) {
    HTTPClientThread* ct = new (std::nothrow) HTTPClientThread();
    if (!ct) return nullptr;
    ct->thread = CVThread_new();
    if (!ct->thread) {
        CVLog_error(MOD, "new", "new failed");
        delete ct;
        return nullptr;
    }
    ct->pool = pool;
    ct->sslContext = sslContext;
    return ct;
}

void HTTPClientThread_delete(HTTPClientThread* ct) {
    if (!ct) return;
    CVThread_join(ct->thread);
    CVThread_delete(ct->thread, 0);
    delete ct;
}

void HTTPClientThread_setAlertLog(HTTPClientThread* ct, VLAlertLog* log) {
    if (ct) ct->alertLog = log;
}
void HTTPClientThread_setStatsLog(HTTPClientThread* ct, VLStatsLog* log) {
    if (ct) ct->statsLog = log;
}
int HTTPClientThread_sockfd(HTTPClientThread* ct) { return ct ? ct->sockfd.load() : -1; }
int HTTPClientThread_collectHttp(HTTPClientThread* ct) {
    return ct && ct->statsLog ? VLStatsLog_isEnabled(ct->statsLog) : 0;
}
int HTTPClientThread_shutdownSocket(HTTPClientThread* ct) {
    if (!ct) return 0;
    std::lock_guard<std::mutex> lock(ct->sockLock);
    int fd = ct->sockfd.load();
    if (fd < 0) return 0;
    shutdown(fd, SHUT_RDWR);
    return 1;
}

static void forget_socket(HTTPClientThread* ct) {
    std::lock_guard<std::mutex> lock(ct->sockLock);
    int fd = ct->sockfd.exchange(-1);
    if (fd >= 0) close(fd);
}

int HTTPClientThread_finished(HTTPClientThread* ct) { return ct ? ct->finished.load() : 1; }

// Takes the next socket from the pool; -1 when the engine stops.
static int take_socket(HTTPClientThread* ct, HTTPRequest* req) {
    HTTPThreadPool* pool = ct->pool;
    CVMutex_lock(pool->mutex);
    while (pool->socket < 0 && !CVApp_isStopping(vl_app)) CVCondition_wait(pool->socketWaiting);
    if (CVApp_isStopping(vl_app)) {
        CVMutex_unlock(pool->mutex);
        return -1;
    }
    int fd = pool->socket;
    {
        std::lock_guard<std::mutex> lock(ct->sockLock);
        ct->sockfd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    pool->socket = -1;
    HTTPRequest_setClientIp(req, pool->clientIp.c_str());
    CVCondition_signal(pool->slotFree);
    CVMutex_unlock(pool->mutex);
    return fd;
}

static void* client_func(void* arg) {
    auto* ct = static_cast<HTTPClientThread*>(arg);
    HTTPRequest* req = HTTPRequest_new();
    if (!req) {
        CVLog_error(MOD, "client_func", "new failed");
        ct->finished = 1;
        return nullptr;
    }
    HTTPRequest_setAlertLog(req, ct->alertLog);
    HTTPStats_setStatsLog(HTTPRequest_stats(req), ct->statsLog);
    HTTPRequest_setThreadNum(req, CVThread_id(ct->thread));

    while (!CVApp_isStopping(vl_app)) {
        int fd = take_socket(ct, req);
        if (fd < 0) break;
        // Answers go out in several writes (header, then body pieces): without
        // this each one after the first waits for the browser's delayed ack.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        HTTPStats_start(HTTPRequest_stats(req));
        VLStats_incConnections(vl_stats.load(std::memory_order_acquire));
        HTTPRequest_setClientSockfd(req, fd);
        if (vl_log_at(1))
            CVLog_msg(MOD, "client_func", "[%d:%s] new client on socket %d", HTTPRequest_threadNum(req),
                      HTTPRequest_clientIp(req), fd);

        HTTPClient* client = HTTPClient_new();
        if (!client) {
            CVLog_error(MOD, "client_func", "[%d:%s] new failed", HTTPRequest_threadNum(req),
                        HTTPRequest_clientIp(req));
            VLStats_decConnections(vl_stats.load(std::memory_order_acquire));
            HTTPRequest_closeSockets(req);
            forget_socket(ct);
            break;
        }
        HTTPClient_setRequest(client, req);
        int result = HTTPClient_process(client);
        // The pipeline closes both sockets; make sure of it on every path.
        HTTPRequest_closeSockets(req);
        if (vl_log_at(1))
            CVLog_msg(MOD, "client_func", "[%d:%s] done", HTTPRequest_threadNum(req), HTTPRequest_clientIp(req));
        VLStats_decConnections(vl_stats.load(std::memory_order_acquire));
        HTTPClient_delete(client);
        HTTPRequest_reset(req, result);
        forget_socket(ct);
        if (HTTPClientThread_collectHttp(ct))
            HTTPStats_flush(HTTPRequest_stats(req), HTTPRequest_clientIp(req), HTTPRequest_threadNum(req));
    }
    HTTPRequest_delete(req);
    ct->finished = 1;
    return nullptr;
}

int HTTPClientThread_startThreads(HTTPClientThread* ct) {
    if (!ct) return 0;
    return CVThread_spawn(ct->thread, client_func, ct);
}
