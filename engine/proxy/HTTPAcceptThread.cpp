/*
 * Builds one accept thread with its own thread pool, fills the pool with client threads, runs the
 * pool's event loop on the listener's socket in that thread, and takes all of it down again. The
 * calls go new, setListener, createClientPool, start, stop, delete; the pool's loop is the shared
 * point between the accept thread and its client threads. Stop must run before delete, because
 * stop is where the client threads are waited for and freed.
 */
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
#include "HTTPCache.h"
#include "HTTPClientThread.h"
#include "HTTPEventLoop.h"
#include "HTTPListener.h"
#include "HTTPSContext.h"
#include "HTTPThreadPool.h"
#include "VLProcess.h"

static const char* MOD = "HTTPAcceptThread";

// For example, 1500 ms becomes 1 second and 500000000 nanoseconds.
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
    // A failure of any of the three allocations frees whatever was made and returns null.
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
    // The array starts zeroed and at->count counts only stored threads, so stop and delete touch
    // just those, even after a failure part way.
    at->clients = new (std::nothrow) HTTPClientThread*[count]();
    if (!at->clients) {
        CVLog_osError(71, errno, MOD, "createClientPool", "allocation error");
        return 0;
    }
    HTTPEventLoop_setStatsLog(at->pool->loop, statsLog);
    if (sslContext) {
        SSL_CTX* ctx = HTTPSContext_getContext(sslContext);
        if (!ctx) {
            CVLog_error(MOD, "createClientPool", "SSL context not loaded");
            return 0;
        }
        HTTPEventLoop_setSsl(at->pool->loop, ctx);
    }
    for (int i = 0; i < count; ++i) {
        HTTPClientThread* ct = HTTPClientThread_new(at->pool, sslContext);
        if (!ct) {
            CVLog_error(MOD, "createClientPool", "new failed");
            return 0;
        }
        HTTPClientThread_setAlertLog(ct, alertLog);
        HTTPClientThread_setStatsLog(ct, statsLog);
        // The thread is recorded before it is started, so one that fails to spawn is still in the
        // list; marking it finished keeps stop's wait loop from spinning on it.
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
    if (!HTTPEventLoop_run(at->pool->loop, HTTPListener_getSocket(at->listener), CVThread_id(at->thread)))
        CVLog_error(MOD, "accept_func", "accept loop failed");
    return nullptr;
}

int HTTPAcceptThread_start(HTTPAcceptThread* at, int join) {
    if (!at) return 0;
    // Reading the eventfd clears any interrupt a previous stop left, which would otherwise end
    // every new client wait at once.
    HTTPCache_resumeWaits();
    if (!CVThread_spawn(at->thread, accept_func, at)) return 0;
    // With join set, this returns only after the event loop has ended, that is after stop.
    if (join) CVThread_join(at->thread);
    return 1;
}

void HTTPAcceptThread_stop(HTTPAcceptThread* at) {
    if (!at) return;
    CVLog_flush();
    HTTPThreadPool* pool = at->pool;
    HTTPThreadPool_stop(pool);
    HTTPEventLoop_wake(pool->loop);
    // Requests in service: every wait of theirs ends now, so their threads
    // return; each thread closes its own sockets.
    HTTPCache_interruptWaits();
    for (int i = 0; i < at->count; ++i) {
        int fd = HTTPClientThread_sockfd(at->clients[i]);
        if (fd >= 0 && vl_log_at(3)) CVLog_msg("HTTPAcceptThread", "stop", "Closed socket: %d", fd);
    }
    for (int i = 0; i < at->count; ++i) {
        HTTPClientThread* ct = at->clients[i];
        // The stop call is repeated every 10 ms until each client thread reports finished; only
        // then is it deleted.
        while (!HTTPClientThread_finished(ct)) {
            HTTPThreadPool_stop(pool);
            sleep_ms(10);
        }
        HTTPClientThread_delete(ct);
        at->clients[i] = nullptr;
    }
    at->count = 0;
    // The accept thread ends once it sees the stop flag.
    HTTPEventLoop_wake(pool->loop);
    CVThread_join(at->thread);
    // Connections waiting for their next request, and those the loop ended
    // whose last event no thread took.
    HTTPEventLoop_closeAll(pool->loop);
}

void HTTPAcceptThread_delete(HTTPAcceptThread* at) {
    if (!at) return;
    if (vl_log_at(3)) CVLog_msg(MOD, "delete", "ending accept thread");
    // The client threads were already deleted by stop; only the array itself is freed here.
    CVThread_delete(at->thread, 0);
    HTTPThreadPool_delete(at->pool);
    delete[] at->clients;
    delete at;
}
