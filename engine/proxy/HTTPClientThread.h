// A client thread: serves the requests of one connection at a time, handed
// over by its pool once a request header is complete, and gives the
// connection back to the event loop after the answer.
#pragma once
#include <atomic>

#include "CVThread.h"

struct HTTPThreadPool;
struct HTTPSContext;
struct VLAlertLog;
struct VLStatsLog;

struct HTTPClientThread {
    CVThread* thread = nullptr;
    std::atomic<int> sockfd{-1};  // the socket being served (-1 while idle), for log lines
    HTTPThreadPool* pool = nullptr;
    HTTPSContext* sslContext = nullptr;
    VLAlertLog* alertLog = nullptr;
    VLStatsLog* statsLog = nullptr;
    std::atomic<int> finished{0};
};

HTTPClientThread* HTTPClientThread_new(HTTPThreadPool* pool, HTTPSContext* sslContext);
void HTTPClientThread_delete(HTTPClientThread* ct);
void HTTPClientThread_setAlertLog(HTTPClientThread* ct, VLAlertLog* log);
void HTTPClientThread_setStatsLog(HTTPClientThread* ct, VLStatsLog* log);
int HTTPClientThread_sockfd(HTTPClientThread* ct);
int HTTPClientThread_collectHttp(HTTPClientThread* ct);
int HTTPClientThread_startThreads(HTTPClientThread* ct);
int HTTPClientThread_finished(HTTPClientThread* ct);
