/*
 * Keeps one connection's counters and times and writes them as a <connection> XML record to the
 * statistics log. The expected order is start, increments as requests pass, stop, then flush.
 * Flush builds the record and then zeroes the counters and clocks, so the object can serve the
 * next connection after another start.
 */
#include "HTTPStats.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include "CVLog.h"
#include "VLStatsLog.h"
#include "VLXmlLog.h"

namespace {

constexpr const char* kModule = "HTTPStats";

// Wall-clock milliseconds of a clock that never steps back: the duration is
// the time the connection lasted, not processor time.
int64_t clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

HTTPStats* HTTPStats_new() {
    HTTPStats* s = new (std::nothrow) HTTPStats;
    if (!s) CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
    return s;
}

void HTTPStats_delete(HTTPStats* s) { delete s; }

void HTTPStats_setStatsLog(HTTPStats* s, VLStatsLog* log) {
    if (s) s->statsLog = log;
}

void HTTPStats_start(HTTPStats* s) {
    if (!s) return;
    s->acceptedTime = time(nullptr);
    s->startClock = clock_ms();
}

void HTTPStats_stop(HTTPStats* s) {
    if (s) s->endClock = clock_ms();
}

void HTTPStats_increment(HTTPStats* s, int counter, int64_t amount) {
    if (!s) return;
    if (counter < 0 || counter >= HTTPSTATS_COUNTERS) {
        CVLog_error(kModule, "increment", "counter type was not incremented");
        return;
    }
    s->counters[counter] += amount;
}

int64_t HTTPStats_counter(const HTTPStats* s, int counter) {
    // A null object or a number outside 0 to 6 reads as 0, the same as a counter that was never
    // incremented.
    return s && counter >= 0 && counter < HTTPSTATS_COUNTERS ? s->counters[counter] : 0;
}

int HTTPStats_flush(HTTPStats* s, const char* clientIp, int threadNum) {
    if (!s) return 0;
    int written = 0;
    // Milliseconds become seconds: a start at 5000 ms and a stop at 6234 ms give 1.234, which
    // %5.3f prints as "1.234".
    double duration = static_cast<double>(s->endClock - s->startClock) / 1000.0;
    // No record is written when no request was counted, or when the end clock is not past the
    // start clock (for example, when stop was never called and endClock is still 0).
    if (s->counters[HTTPSTATS_REQUESTS] != 0 && duration > 0) {
        try {
            char line[128];
            std::string r = "<connection>\n<accepted>";
            r += VLXmlLog_calendarTime(s->acceptedTime);
            r += "</accepted>\n";
            snprintf(line, sizeof line, "<duration>%5.3f</duration>\n<ip>", duration);
            r += line;
            VLXmlLog_escapeTo(r, clientIp);
            snprintf(line, sizeof line, "</ip>\n<thread-num>%d</thread-num>\n<request>\n", threadNum);
            r += line;
            // One "<name>count</name>" line per counter.
            auto counter = [&](const char* name, int which) {
                snprintf(line, sizeof line, "<%s>%" PRId64 "</%s>\n", name, s->counters[which], name);
                r += line;
            };
            counter("count", HTTPSTATS_REQUESTS);
            counter("bytes-from-client", HTTPSTATS_BYTES_FROM_CLIENT);
            counter("bytes-to-server", HTTPSTATS_BYTES_TO_SERVER);
            r += "</request>\n<response>\n";
            counter("bytes-from-server", HTTPSTATS_BYTES_FROM_SERVER);
            counter("bytes-to-client", HTTPSTATS_BYTES_TO_CLIENT);
            r += "</response>\n</connection>\n";
            written = VLStatsLog_statsText(s->statsLog, r.c_str());
        } catch (const std::bad_alloc&) {
            CVLog_error(kModule, "flush", "new failed");
        }
    }
    // acceptedTime is not cleared here; the next HTTPStats_start sets it again.
    for (int64_t& c : s->counters) c = 0;
    s->startClock = 0;
    s->endClock = 0;
    return written;
}
