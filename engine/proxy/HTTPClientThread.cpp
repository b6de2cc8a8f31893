#include "HTTPClientThread.h"

#include <new>

#include "CVApp.h"
#include "CVLog.h"
#include "HTTPCache.h"
#include "HTTPClient.h"
#include "HTTPConnection.h"
#include "HTTPEventLoop.h"
#include "HTTPIO.h"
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
int HTTPClientThread_finished(HTTPClientThread* ct) { return ct ? ct->finished.load() : 1; }

namespace {

// A request body must keep this average rate after a head start of the
// keep-alive time-out, so a slow sender cannot hold a client thread.
constexpr int kBodyMinRate = 512;

// Serves the requests of conn whose headers are here, then gives conn back
// to the event loop, or ends it when the pipeline closed it.
void serve(HTTPClientThread* ct, HTTPRequest* req, HTTPClient* client, HTTPConnection* conn) {
    HTTPCache* cc = HTTPRequest_clientCache(req);
    HTTPEventLoop* loop = ct->pool->loop;
    ct->sockfd = conn->fd;
    HTTPRequest_setClientIp(req, conn->ip);
    // The connection's statistics collect what its requests move.
    HTTPStats* own = req->stats;
    req->stats = conn->stats;
    HTTPRequest_setClientSockfd(req, conn->fd);
    // Reads and writes go through the connection's TLS handle, if any.
    if (conn->ssl) HTTPCache_setSsl(cc, conn->ssl);
    else HTTPCache_clearSsl(cc);
    HTTPCache_setSocketNonBlocking(cc, 1);  // accepted non-blocking
    HTTPCache_setInput(cc, conn->input.data(), (int)conn->input.size());
    HTTPConnection_clearInput(conn);
    HTTPCache_setHeaderDeadline(cc, conn->deadline);
    HTTPCache_setMinRate(cc, kBodyMinRate, HTTPCache_keepAliveMs());

    client->request = req;
    client->flags = HTTPCLIENT_FIRST_REQUEST | HTTPCLIENT_PARK;
    int result = HTTPClient_process(client);
    bool parked = client->flags & HTTPCLIENT_PARKED;
    if (parked) {
        // What the browser sent beyond the answered requests stays with the
        // connection: the start of its next request.
        const unsigned char* rest = nullptr;
        int n = HTTPCache_unread(cc, &rest);
        try {
            if (n > 0) conn->input.assign(reinterpret_cast<const char*>(rest), (size_t)n);
        } catch (const std::bad_alloc&) {
            parked = false;
        }
        if (!parked) HTTPRequest_closeClientSocket(req);
    } else {
        HTTPRequest_closeClientSocket(req);
    }
    HTTPRequest_reset(req, result);
    HTTPRequest_setClientSockfd(req, -1);
    HTTPCache_clearSsl(cc);
    req->stats = own;
    ct->sockfd = -1;
    if (parked) {
        HTTPEventLoop_park(loop, conn);
    } else {
        conn->fd = -1;  // closed with the pipeline
        HTTPEventLoop_finish(loop, conn, HTTPRequest_threadNum(req));
    }
}

// Between connections the thread keeps its web-server connection for the
// next request; one the web server closed meanwhile is closed here, looked
// at no more than once a second so a busy thread pays nothing for it.
void close_dropped_server(void* arg) {
    static thread_local int64_t lookedAt = 0;
    int64_t now = HTTPCache_nowMs();
    if (now - lookedAt < 1000) return;
    lookedAt = now;
    HTTPIO_closeIfDropped(static_cast<HTTPRequest*>(arg));
}

}  // namespace

static void* client_func(void* arg) {
    auto* ct = static_cast<HTTPClientThread*>(arg);
    HTTPRequest* req = HTTPRequest_new();
    HTTPClient* client = req ? HTTPClient_new() : nullptr;
    if (!req || !client) {
        CVLog_error(MOD, "client_func", "new failed");
        HTTPRequest_delete(req);
        ct->finished = 1;
        return nullptr;
    }
    HTTPRequest_setAlertLog(req, ct->alertLog);
    HTTPRequest_setThreadNum(req, CVThread_id(ct->thread));
    while (!CVApp_isStopping(vl_app)) {
        HTTPConnection* conn = HTTPThreadPool_take(ct->pool, close_dropped_server, req);
        if (!conn) break;
        serve(ct, req, client, conn);
    }
    // The web-server connection kept for the next request.
    HTTPRequest_closeServerSocket(req);
    HTTPClient_delete(client);
    HTTPRequest_delete(req);
    ct->finished = 1;
    return nullptr;
}

int HTTPClientThread_startThreads(HTTPClientThread* ct) {
    if (!ct) return 0;
    return CVThread_spawn(ct->thread, client_func, ct);
}
