// The W3C extended log: one line per request, accepted or refused, in a
// directory of its own, optionally starting a new file every hour, day, week
// or month. Client threads only queue a small record (W3CLog_write); one
// writer thread formats the records and writes them through a small buffer,
// so no client thread waits for the disk.
//
// Files: "w3cex.log", or per period "w3cex%y%m%d%H.log" (hourly),
// "w3cex%y%m%d.log" (daily), "w3cex%y%m%w.log" (weekly: year, month,
// weekday digit), "w3cex%y%m.log" (monthly), in local time. Periods are
// counted from the writer's creation, not from clock hours or calendar days;
// a month is 30 days. Each new period's file starts with the four header
// lines "#Software:", "#Version:", "#Date:" and "#Fields:". The first file is
// emptied at creation when the truncate setting is on, and gets a header at
// every start either way.
//
// A line holds the configured fields' values separated by one TAB. A value
// never breaks the line: every byte below 0x21 (TAB, CR, LF, space and the
// other control bytes) and 0x7F is written as "%XX" (upper-case hex), the
// way a URI carries it; other bytes go through unchanged.
//
// While its volume has less free room than the activity log's reserve the
// writer writes nothing (saying so in the activity log), so the alert log
// keeps room; it resumes when room returns.
//
// The file is closed whenever the writer finds nothing to do for the idle
// interval (30 s), so the buffered lines reach the disk; the next record
// opens it again. At stop the writer writes what is still queued, closes the
// file and is joined.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CVVolume.h"

struct VLProperties;
struct W3CFieldList;

// Longest value written for one field; longer values are cut.
constexpr size_t W3CLOG_VALUE_MAX = 8191;
// The writer's output buffer.
constexpr size_t W3CLOG_BUFFER_SIZE = 512;

// One queued request.
struct W3CLogMsg {
    std::string clientIp;
    std::string method;
    std::string uri;       // resource name: path and query
    int32_t status = 0;
    int64_t bytes = -1;    // the response's Content-Length, -1 when it had none
};

W3CLogMsg* W3CLogMsg_new();
void W3CLogMsg_delete(W3CLogMsg* m);
// Each stores a copy; 0 for a null record or text, else 1.
int W3CLogMsg_setClientIp(W3CLogMsg* m, const char* ip);
int W3CLogMsg_setMethod(W3CLogMsg* m, const char* method);
int W3CLogMsg_setUri(W3CLogMsg* m, const char* uri);
void W3CLogMsg_setStatus(W3CLogMsg* m, int32_t status);
void W3CLogMsg_setBytes(W3CLogMsg* m, int64_t bytes);

// The queue: records in arrival order, owned.
struct W3CLogMsgList {
    std::deque<std::unique_ptr<W3CLogMsg>> items;
};

using W3CLogClock = time_t (*)();

struct W3CLog {
    VLProperties* props = nullptr;  // not owned: directory, fields, rollover, truncate
    std::string directory;          // with a trailing "/"
    W3CLogClock clock = nullptr;    // the current calendar time

    std::mutex mutex;               // guards queue and stopping
    std::condition_variable cond;
    W3CLogMsgList queue;
    bool stopping = false;
    std::thread thread;
    int idleMs = 30000;             // quiet time after which the file is closed

    // Writer thread only.
    FILE* file = nullptr;           // none while idle
    char buffer[W3CLOG_BUFFER_SIZE];
    std::string fileName;           // kept until a new period begins
    time_t periodStart = 0;
    bool periodStarted = false;
    CVVolumeGate room;              // stopped while the volume has less than the activity log's reserve
};

// Makes the writer from the properties' W3C settings, opens the first file
// and writes its header. clock none: time(). None on failure (logged): no
// log directory, or the first file cannot be opened.
W3CLog* W3CLog_new(VLProperties* props, W3CLogClock clock = nullptr);
// Starts the writer thread. 1, or 0 when it cannot be started (logged).
int W3CLog_start(W3CLog* log);
// Writes what is queued, closes the file and joins the thread. Idempotent.
void W3CLog_stop(W3CLog* log);
// Stops the writer and frees it.
void W3CLog_delete(W3CLog* log);
// Queues the record. 1 (the writer now owns it), or 0 when the writer or the
// record is null or the writer has stopped (the caller still owns it).
int W3CLog_write(W3CLog* log, W3CLogMsg* msg);

// The writer thread's steps. The caller is responsible for being the only
// thread touching the file: the writer thread, or a test that never started it.
void W3CLog_writeMsg(W3CLog* log, const W3CLogMsg* msg);
void W3CLog_closeFile(W3CLog* log);

// The line for one record (LF included) with the fields in order, as written
// at calendar time now.
std::string W3CLog_line(W3CFieldList* fields, const W3CLogMsg* msg, time_t now);
// The file name (no directory) of a rollover period at calendar time now.
std::string W3CLog_fileName(int period, time_t now);

// The engine's writer, set by start-up while W3C logging is on; none otherwise.
extern std::atomic<W3CLog*> vl_w3c_log;

// Queues one finished request with the engine's writer when W3C logging is
// on. A request without client address, method or resource name is not
// recorded.
void W3CLog_logRequest(const char* clientIp, const char* method, const char* uri, int status, long long bytes);
