// What one client connection served: requests, bytes each way, accept time
// and duration; written as one <connection> record of the statistics file.
#pragma once
#include <cstdint>
#include <ctime>

struct VLStatsLog;

// Counter numbers of HTTPStats_increment (1 and 2 are not used).
enum HTTPStatsCounter : int {
    HTTPSTATS_REQUESTS = 0,
    HTTPSTATS_BYTES_FROM_CLIENT = 3,
    HTTPSTATS_BYTES_TO_SERVER = 4,
    HTTPSTATS_BYTES_FROM_SERVER = 5,
    HTTPSTATS_BYTES_TO_CLIENT = 6,
};

constexpr int HTTPSTATS_COUNTERS = 7;

struct HTTPStats {
    int64_t counters[HTTPSTATS_COUNTERS] = {};  // 64-bit: a long connection may move more than 2 GB
    time_t acceptedTime = 0;
    int64_t startClock = 0;  // milliseconds of a monotonic clock
    int64_t endClock = 0;
    VLStatsLog* statsLog = nullptr;  // not owned
};

HTTPStats* HTTPStats_new();
void HTTPStats_delete(HTTPStats* s);
void HTTPStats_setStatsLog(HTTPStats* s, VLStatsLog* log);
// A new connection: the accepted time is now and the clock starts.
void HTTPStats_start(HTTPStats* s);
// After a request: the clock stops here (the last call counts).
void HTTPStats_stop(HTTPStats* s);
// Adds amount to counter 0 to 6; another number is logged and ignored.
void HTTPStats_increment(HTTPStats* s, int counter, int64_t amount);
int64_t HTTPStats_counter(const HTTPStats* s, int counter);
// Writes the record when the connection served a request and lasted at least
// one clock tick, then clears counters and clocks either way. Returns 1 when
// a record was written.
int HTTPStats_flush(HTTPStats* s, const char* clientIp, int threadNum);
