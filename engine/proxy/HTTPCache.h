// Buffered socket: one per side of a connection. Reads through a small input
// buffer with a time limit on every wait, writes through an output buffer,
// counts the bytes that pass, and can carry an SSL handle through which all
// reading and writing then goes.
#pragma once
#include <cstddef>
#include <cstdint>

struct HTTPClientInfo;
struct ssl_st;
typedef struct ssl_st SSL;

enum {
    HTTPCACHE_INPUT_SIZE = 512,
    HTTPCACHE_OUTPUT_SIZE = 8192,
};

// Result codes of the reading and writing operations.
constexpr int HTTPCACHE_FAILED = -1;       // socket failure other than close, reset or time-out
constexpr int HTTPCACHE_SHORT_WRITE = -5;  // a write did not complete
constexpr int HTTPCACHE_EOF = -16;         // peer closed, reset, or sent nothing in time

// Used when the keep-alive setting gives no usable wait (0 or less).
enum { HTTPCACHE_DEFAULT_WAIT_MS = 15000 };

struct HTTPCache {
    int sockfd;         // -1 when none; not owned
    int lastError;      // errno of the last failing operation
    unsigned char input[HTTPCACHE_INPUT_SIZE];
    int readPos;        // index of the next unread byte in input
    int inputCount;     // unread bytes in input
    unsigned char output[HTTPCACHE_OUTPUT_SIZE];
    int outputCount;
    int64_t bytesWritten;
    int64_t bytesRead;
    SSL* ssl;                    // not owned
    HTTPClientInfo* clientInfo;  // not owned
    int waitMs;          // limit of one wait; 0 takes the keep-alive setting
    int64_t deadline;    // monotonic ms bounding every wait; 0 none
};

HTTPCache* HTTPCache_new();
void HTTPCache_delete(HTTPCache* cache);

// Empties the output buffer, clears both byte counters, the last error and
// the deadline. Unread input stays: it belongs to the next request of a
// pipelining peer. Input is dropped only when the socket changes.
void HTTPCache_reset(HTTPCache* cache);

int HTTPCache_readChar(HTTPCache* cache);
long long HTTPCache_readBuffer(HTTPCache* cache, void* buffer, long long n);
long long HTTPCache_writeBuffer(HTTPCache* cache, const void* data, long long n);
int HTTPCache_flush(HTTPCache* cache);

int HTTPCache_sockfd(const HTTPCache* cache);
// Takes a new connection: both buffers are emptied and the deadline cleared,
// also when the number is the same as before (descriptors are reused).
void HTTPCache_setSockfd(HTTPCache* cache, int sockfd);
int HTTPCache_lastErrno(const HTTPCache* cache);
long long HTTPCache_bytesWritten(const HTTPCache* cache);
long long HTTPCache_bytesRead(const HTTPCache* cache);
SSL* HTTPCache_ssl(const HTTPCache* cache);
void HTTPCache_setSsl(HTTPCache* cache, SSL* ssl);
// Forgets the SSL handle (the caller frees it).
void HTTPCache_clearSsl(HTTPCache* cache);
HTTPClientInfo* HTTPCache_clientInfo(const HTTPCache* cache);
void HTTPCache_setClientInfo(HTTPCache* cache, HTTPClientInfo* info);

// Time limits. The limit of one wait is ms (0 or less: the keep-alive
// setting, or HTTPCACHE_DEFAULT_WAIT_MS when that is not above 0).
void HTTPCache_setTimeout(HTTPCache* cache, int ms);
// Bounds every wait from now on to end at most ms from now, so a peer that
// sends a byte at a time cannot stretch a message; 0 or less clears it.
void HTTPCache_setDeadline(HTTPCache* cache, int ms);
// Bytes already received and not yet read (buffered input, or data held by
// the SSL library).
int HTTPCache_pending(const HTTPCache* cache);
// Waits at most ms (0: no wait) until data or the peer's close can be read:
// 1 when something is there, 0 when nothing came in time, -1 on failure.
int HTTPCache_waitForData(HTTPCache* cache, int ms);

// HTTPIO_readLine and HTTPIO_readBuffer, which read through this record, are
// declared in HTTPIO.h.
