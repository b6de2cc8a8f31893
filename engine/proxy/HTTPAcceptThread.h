// The accept thread of one listener and the client threads it owns. The
// accept thread runs the listener's event loop (HTTPEventLoop): it accepts
// connections and ends those that miss their deadlines; a client thread
// takes a connection whose bytes came, serves its request (and the requests
// it has already pipelined behind it), then gives the connection back.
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
