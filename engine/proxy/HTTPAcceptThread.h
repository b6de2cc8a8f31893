// The accept thread of one listener and the client threads it owns. The
// accept thread runs the listener's event loop (HTTPEventLoop): it accepts
// connections and holds them between requests; a client thread serves one
// request at a time (and the requests a connection has already pipelined
// behind it), then gives the connection back.
#pragma once
#include "CVThread.h"

struct HTTPClientThread;
struct HTTPListener;
struct HTTPThreadPool;
struct HTTPSContext;
struct VLAlertLog;
struct VLStatsLog;

struct HTTPAcceptThread {
    CVThread* thread = nullptr;
    HTTPClientThread** clients = nullptr;
    int count = 0;
    HTTPThreadPool* pool = nullptr;
    HTTPListener* listener = nullptr;
};

HTTPAcceptThread* HTTPAcceptThread_new();
void HTTPAcceptThread_setListener(HTTPAcceptThread* at, HTTPListener* l);
int HTTPAcceptThread_createClientPool(HTTPAcceptThread* at, int count, VLAlertLog* alertLog,
                                      VLStatsLog* statsLog, HTTPSContext* sslContext);
HTTPThreadPool* HTTPAcceptThread_getThreadPool(HTTPAcceptThread* at);
int HTTPAcceptThread_start(HTTPAcceptThread* at, int join);
void HTTPAcceptThread_stop(HTTPAcceptThread* at);
void HTTPAcceptThread_delete(HTTPAcceptThread* at);
