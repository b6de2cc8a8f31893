// A client thread: serves one connection at a time, handed over by its pool.
#pragma once
#include <atomic>
#include <mutex>

#include "CVThread.h"

struct HTTPThreadPool;
struct HTTPSContext;
struct VLAlertLog;
struct VLStatsLog;

struct HTTPClientThread {
    CVThread* thread = nullptr;
    // A duplicate of the socket being served (-1 while idle), owned by this
    // thread, so the stop sequence can shut the connection down without ever
    // touching a descriptor number the pipeline has already closed.
    std::atomic<int> sockfd{-1};
    std::mutex sockLock;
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
// Shuts the connection being served down (both directions); 1 when there was one.
int HTTPClientThread_shutdownSocket(HTTPClientThread* ct);
int HTTPClientThread_collectHttp(HTTPClientThread* ct);
int HTTPClientThread_startThreads(HTTPClientThread* ct);
int HTTPClientThread_finished(HTTPClientThread* ct);
