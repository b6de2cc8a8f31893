// Buffered socket: one per side of a connection. Reads through a small input
// buffer with a time limit on every wait, writes through an output buffer,
// counts the bytes that pass, and can carry an SSL handle through which all
// reading and writing then goes. Output over TLS is gathered like plain
// output, so small writes do not each become a record of their own: it
// leaves when the buffer fills and at every flush.
#pragma once
#include <cstddef>
#include <cstdint>

#include "HTTPOutcome.h"

struct HTTPClientInfo;
struct ssl_st;
typedef struct ssl_st SSL;

enum {
    // A whole request header usually fits, so it is taken in one read.
    HTTPCACHE_INPUT_SIZE = 16384,
    // A rewritten page and its header usually fit, so they leave in one send.
    HTTPCACHE_OUTPUT_SIZE = 32768,
};

// Result codes of the reading and writing operations.
constexpr int HTTPCACHE_FAILED = -1;       // socket failure other than close, reset or time-out
constexpr int HTTPCACHE_SHORT_WRITE = HTTPOUTCOME_WRITE_FAILED;  // a write did not complete
constexpr int HTTPCACHE_EOF = HTTPOUTCOME_CLOSED;         // peer closed, reset, or sent nothing in time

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
    int socketNonBlocking;       // 1: the socket is non-blocking already (TLS work needs no switch)
    int blockingWaitMs;          // above 0: the socket blocks with this receive time-out
    HTTPClientInfo* clientInfo;  // not owned
    int waitMs;          // limit of one wait; 0 takes the keep-alive setting
    int64_t deadline;    // monotonic ms bounding every wait; 0 none
    int headerDeadline;  // the deadline is the one of a request header (logged when it passes)
    int minRate;         // bytes a second reads must keep once no deadline is set; 0 none
    int rateGraceMs;     // head start of the rate
    int64_t rateStart;   // monotonic ms when the rate clock started
    int64_t rateBase;    // bytes read when it started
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
// Tells the record that its socket is non-blocking (1) or may be blocking
// (0, the default): TLS work then switches the mode around each call.
void HTTPCache_setSocketNonBlocking(HTTPCache* cache, int nonBlocking);
// Tells the record that its socket is blocking with a receive time-out of
// ms (SO_RCVTIMEO): a plain read without deadline or rate then waits in the
// read itself up to that long before the usual waits (which also see the
// stop of the engine). 0 (the default, and after HTTPCache_setSockfd): off.
void HTTPCache_setBlockingWait(HTTPCache* cache, int ms);
HTTPClientInfo* HTTPCache_clientInfo(const HTTPCache* cache);
void HTTPCache_setClientInfo(HTTPCache* cache, HTTPClientInfo* info);

// Time limits. The limit of one wait is ms (0 or less: the keep-alive
// setting, or HTTPCACHE_DEFAULT_WAIT_MS when that is not above 0).
void HTTPCache_setTimeout(HTTPCache* cache, int ms);
// Bounds every wait from now on to end at most ms from now, so a peer that
// sends a byte at a time cannot stretch a message; 0 or less clears it.
void HTTPCache_setDeadline(HTTPCache* cache, int ms);
// Bounds every read wait to end by the monotonic time atMs (HTTPCache_nowMs),
// the deadline of a whole request header: when it passes, the read ends the
// data and the line "request header not complete in time" is logged.
void HTTPCache_setHeaderDeadline(HTTPCache* cache, int64_t atMs);
// Once no deadline is set, reads must keep an average of bytesPerSecond
// after a head start of graceMs, counted from the moment the deadline was
// cleared (or the record reset): a slower peer gets the end of the data and
// the line "request body slower than %d bytes a second" is logged. 0 turns
// the check off.
void HTTPCache_setMinRate(HTTPCache* cache, int bytesPerSecond, int graceMs);
// Monotonic clock in milliseconds, and the keep-alive setting in ms.
int64_t HTTPCache_nowMs();
int HTTPCache_keepAliveMs();
// Replaces the buffered input with n bytes (at most HTTPCACHE_INPUT_SIZE are
// taken) received elsewhere; gives the number taken.
int HTTPCache_setInput(HTTPCache* cache, const void* data, int n);
// The buffered input not yet read: its start in *data, and its length.
int HTTPCache_unread(const HTTPCache* cache, const unsigned char** data);
// Whether the n bytes at data hold a whole request header (up to its blank
// line); from: where to start looking (bytes already looked at minus three).
int HTTPCache_holdsHeaderIn(const unsigned char* data, size_t n, size_t from);
// Whether the buffered input holds a whole request header.
int HTTPCache_holdsHeader(const HTTPCache* cache);
// Every wait of every record, on any thread, ends at once (as a time-out)
// from now until HTTPCache_resumeWaits: the stop of the engine.
void HTTPCache_interruptWaits();
void HTTPCache_resumeWaits();
// Waits at most ms for events on fd, ending early when waits are
// interrupted: 1 ready, 0 timed out or interrupted (errno ETIMEDOUT or
// ECANCELED), -1 failure.
int HTTPCache_pollFd(int fd, short events, int ms);
// Bytes already received and not yet read (buffered input, or data held by
// the SSL library).
int HTTPCache_pending(const HTTPCache* cache);
// Waits at most ms (0: no wait) until data or the peer's close can be read:
// 1 when something is there, 0 when nothing came in time, -1 on failure.
int HTTPCache_waitForData(HTTPCache* cache, int ms);

// Moves n bytes from the peer of `from` to the peer of `to`: what `to` has
// gathered and what `from` has buffered go first, the rest in large blocks,
// between plain sockets without passing through user memory. Gives n, the
// smaller number moved when `from` ended early (its lastError tells why),
// or HTTPCACHE_SHORT_WRITE when `to` failed.
long long HTTPCache_relay(HTTPCache* from, HTTPCache* to, long long n);

// HTTPIO_readLine and HTTPIO_readBuffer, which read through this record, are
// declared in HTTPIO.h.
