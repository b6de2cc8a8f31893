/*
 * Writes the W3C extended log through a single writer thread. W3CLog_logRequest builds a
 * W3CLogMsg, and W3CLog_write queues it under the mutex. writer_thread takes the whole queue at
 * once and passes each record to W3CLog_writeMsg, which checks the volume gate, lets open_file
 * roll over to a new period's file, formats the line with W3CLog_line and writes it through the
 * log's own buffer. The FILE, the file name and the period state are touched only by W3CLog_new
 * before the thread starts, by the writer thread, and by W3CLog_delete after the join.
 */
#include "W3CLog.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "CVLog.h"
#include "CVVolume.h"
#include "FileModes.h"
#include "VLProperties.h"
#include "W3CFieldList.h"

std::atomic<W3CLog*> vl_w3c_log{nullptr};

namespace {

constexpr const char* kModule = "W3CLog";
constexpr const char* kMsgModule = "W3CLogMsg";

time_t system_clock() { return time(nullptr); }

struct Period {
    time_t length;        // seconds; 0 for none
    const char* pattern;  // strftime pattern of the file name
};

// Any value other than the four rollover settings means a single w3cex.log that never rolls over.
// The lengths are 3600 = 60 × 60, 86400 = 24 × 3600, 604800 = 7 × 86400 and 2592000 = 30 × 86400.
Period period_of(int period) {
    switch (period) {
    case VLP_ROLLOVER_HOURLY: return {3600, "w3cex%y%m%d%H.log"};
    case VLP_ROLLOVER_DAILY: return {86400, "w3cex%y%m%d.log"};
    case VLP_ROLLOVER_WEEKLY: return {604800, "w3cex%y%m%w.log"};
    case VLP_ROLLOVER_MONTHLY: return {2592000, "w3cex%y%m.log"};
    default: return {0, "w3cex.log"};
    }
}

std::string local_time(time_t t, const char* pattern) {
    struct tm tmv {};
    localtime_r(&t, &tmv);
    char out[64];
    size_t n = strftime(out, sizeof out, pattern, &tmv);
    return std::string(out, n);
}

// A value as it goes into a line: cut at W3CLOG_VALUE_MAX bytes, and every
// byte that could split or end the line written as %XX.
void append_value(std::string& line, const char* value, size_t n) {
    static const char hex[] = "0123456789ABCDEF";
    // The cut counts bytes. Examples: TAB (0x09) becomes "%09", a space "%20" and DEL "%7F"; "%"
    // itself and bytes above 0x7F pass unchanged.
    if (n > W3CLOG_VALUE_MAX) n = W3CLOG_VALUE_MAX;
    for (size_t i = 0; i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(value[i]);
        if (ch <= 0x20 || ch == 0x7f) {
            line += '%';
            line += hex[ch >> 4];
            line += hex[ch & 15];
        } else {
            line += static_cast<char>(ch);
        }
    }
}

void append_value(std::string& line, const std::string& value) { append_value(line, value.data(), value.size()); }

// Moves the period start to the start of the period holding now; true when a
// new period has begun. The first call starts the first period.
bool rollover_due(W3CLog* log, time_t now) {
    if (!log->periodStarted) {
        log->periodStarted = true;
        log->periodStart = now;
        return false;
    }
    time_t length = period_of(VLProperties_w3cRolloverPeriod(log->props)).length;
    // A zero length never starts a period. The bound is inclusive: with periodStart 1000 and
    // hourly rollover, now 4600 still belongs to the old period and 4601 starts the next.
    if (length <= 0 || now <= log->periodStart + length) return false;
    // Whole periods are skipped, so a long silence lands on the period holding now. Example:
    // periodStart 1000, length 3600, now 8300 gives 7300 / 3600 × 3600 = 7200, so periodStart
    // becomes 8200.
    log->periodStart += (now - log->periodStart) / length * length;
    return true;
}

const std::string& file_name(W3CLog* log, bool newPeriod, time_t now) {
    // The name is rebuilt only for a new period, or when none is set yet. It comes from now, not
    // from periodStart, so it shows the clock time of the first write in that period; a reopen
    // after an idle close returns to the same file.
    if (log->fileName.empty() || newPeriod)
        log->fileName = log->directory + W3CLog_fileName(VLProperties_w3cRolloverPeriod(log->props), now);
    return log->fileName;
}

// The header goes straight to the disk, so a reader sees it before any line.
void write_header(W3CLog* log, time_t now) {
    std::string header = "#Software: Veltra\n#Version: 1.0\n#Date: " + local_time(now, "%Y-%m-%d %H:%M:%S") +
                         "\n#Fields:";
    // The names are read from a copy of the configured list. When no copy can be made, "#Fields:"
    // lists no names.
    if (W3CFieldList* fields = W3CFieldList_dup(VLProperties_w3cFieldList(log->props))) {
        for (W3CField* f = W3CFieldList_first(fields); f; f = W3CFieldList_next(fields)) {
            header += ' ';
            header += W3CField_getName(f) ? W3CField_getName(f) : "";
        }
        W3CFieldList_delete(fields);
    }
    header += '\n';
    if (fwrite(header.data(), 1, header.size(), log->file) != header.size())
        CVLog_error(kModule, "write_header", "fprintf failed");
    fflush(log->file);
}

bool open_named(W3CLog* log, const char* mode) {
    log->file = FileModes_open(log->fileName.c_str(), mode, FILEMODE_LOG);
    if (!log->file) return false;
    // setvbuf must come before any I/O on the stream, so it follows the open directly. The buffer
    // lives in the W3CLog, so it outlives every FILE that uses it.
    setvbuf(log->file, log->buffer, _IOFBF, sizeof log->buffer);
    return true;
}

// Makes sure a file of the current period is open; false when none could be.
bool open_file(W3CLog* log, time_t now) {
    // The period is checked before the open-file shortcut, so a rollover is noticed even while the
    // old file is still open.
    bool newPeriod = rollover_due(log, now);
    if (log->file && !newPeriod) return true;
    file_name(log, newPeriod, now);
    W3CLog_closeFile(log);
    if (!open_named(log, "a")) {
        CVLog_error(kModule, "open_file", "fopen (%s) failed - %s", log->fileName.c_str(), strerror(errno));
        return false;
    }
    // A file reopened within its period (after an idle close) has its header.
    if (newPeriod) write_header(log, now);
    return true;
}

void writer_thread(W3CLog* log) {
    std::unique_lock<std::mutex> lk(log->mutex);
    for (;;) {
        // The wait ends on a queued record, on stop, or after idleMs with neither; only the last
        // case reaches the idle close below.
        if (log->queue.items.empty() && !log->stopping)
            log->cond.wait_for(lk, std::chrono::milliseconds(log->idleMs),
                               [log] { return !log->queue.items.empty() || log->stopping; });
        if (!log->queue.items.empty()) {
            // Take all that waits: client threads keep queueing meanwhile.
            std::deque<std::unique_ptr<W3CLogMsg>> batch;
            // Swapping the deque keeps the locked time short. The records are freed when batch
            // leaves scope.
            batch.swap(log->queue.items);
            lk.unlock();
            for (const auto& m : batch) W3CLog_writeMsg(log, m.get());
            lk.lock();
            continue;
        }
        // Stop is honoured only once the queue is empty, so every record queued before stopping
        // was set gets written.
        if (log->stopping) break;
        // Quiet for the idle interval: the buffered lines go to the disk.
        lk.unlock();
        W3CLog_closeFile(log);
        lk.lock();
    }
    lk.unlock();
    W3CLog_closeFile(log);
}

}  // namespace

W3CLogMsg* W3CLogMsg_new() {
    W3CLogMsg* m = new (std::nothrow) W3CLogMsg;
    if (!m) CVLog_osError(__LINE__, ENOMEM, kMsgModule, "new", "allocation error");
    return m;
}

void W3CLogMsg_delete(W3CLogMsg* m) { delete m; }

static int set_text(W3CLogMsg* m, std::string W3CLogMsg::*field, const char* text) {
    if (!m || !text) return 0;
    try {
        m->*field = text;
    } catch (const std::bad_alloc&) {
        CVLog_osError(__LINE__, ENOMEM, kMsgModule, "set", "allocation error");
        return 0;
    }
    return 1;
}

int W3CLogMsg_setClientIp(W3CLogMsg* m, const char* ip) { return set_text(m, &W3CLogMsg::clientIp, ip); }
int W3CLogMsg_setMethod(W3CLogMsg* m, const char* method) { return set_text(m, &W3CLogMsg::method, method); }
int W3CLogMsg_setUri(W3CLogMsg* m, const char* uri) { return set_text(m, &W3CLogMsg::uri, uri); }
void W3CLogMsg_setStatus(W3CLogMsg* m, int32_t status) {
    if (m) m->status = status;
}
void W3CLogMsg_setBytes(W3CLogMsg* m, int64_t bytes) {
    if (m) m->bytes = bytes;
}

std::string W3CLog_fileName(int period, time_t now) { return local_time(now, period_of(period).pattern); }

std::string W3CLog_line(W3CFieldList* fields, const W3CLogMsg* msg, time_t now) {
    std::string line;
    W3CFieldList* copy = W3CFieldList_dup(fields);
    // Without a copy of the field list, the record becomes an empty line that still ends in LF.
    if (!copy) return "\n";
    bool first = true;
    for (W3CField* f = W3CFieldList_first(copy); f; f = W3CFieldList_next(copy)) {
        // Each field after the first is preceded by exactly one TAB, so an empty value still keeps
        // its column.
        if (!first) line += '\t';
        first = false;
        const std::string& uri = msg->uri;
        size_t q = uri.find('?');
        switch (W3CField_code(f)) {
        case W3C_FIELD_DATE: line += local_time(now, "%Y-%m-%d"); break;
        case W3C_FIELD_TIME: line += local_time(now, "%H:%M:%S"); break;
        case W3C_FIELD_C_IP: append_value(line, msg->clientIp); break;
        case W3C_FIELD_CS_METHOD: append_value(line, msg->method); break;
        case W3C_FIELD_CS_URI: append_value(line, uri); break;
        // The split is at the first "?": "/a/b?x=1&y" gives stem "/a/b" and query "x=1&y". "/a?"
        // gives an empty query, while a URI without "?" gives "-".
        case W3C_FIELD_CS_URI_STEM: append_value(line, uri.data(), q == std::string::npos ? uri.size() : q); break;
        case W3C_FIELD_CS_URI_QUERY:
            if (q == std::string::npos)
                line += '-';
            else
                append_value(line, uri.data() + q + 1, uri.size() - q - 1);
            break;
        case W3C_FIELD_S_STATUS: line += std::to_string(msg->status); break;
        case W3C_FIELD_SC_BYTES: line += std::to_string(msg->bytes); break;
        default: break;  // an unknown field keeps its place, empty
        }
    }
    W3CFieldList_delete(copy);
    line += '\n';
    return line;
}

W3CLog* W3CLog_new(VLProperties* props, W3CLogClock clock) {
    const char* dir = VLProperties_w3cLogDirectory(props);
    // A null or empty directory gives no writer and logs no message.
    if (!dir || !*dir) return nullptr;
    W3CLog* log = new (std::nothrow) W3CLog;
    if (!log) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation(2) error");
        return nullptr;
    }
    log->props = props;
    log->clock = clock ? clock : system_clock;
    try {
        log->directory = dir;
        if (log->directory.back() != '/') log->directory += '/';
    } catch (const std::bad_alloc&) {
        delete log;
        return nullptr;
    }
    time_t now = log->clock();
    // This first call only starts the first period at now. file_name is then forced to build that
    // period's name.
    rollover_due(log, now);
    file_name(log, true, now);
    // The truncate setting affects only this first open; every later open appends.
    if (!open_named(log, VLProperties_w3cTruncate(props) ? "w" : "a")) {
        CVLog_error(kModule, "new", "error initializing (%s)", log->fileName.c_str());
        delete log;
        return nullptr;
    }
    write_header(log, now);
    return log;
}

int W3CLog_start(W3CLog* log) {
    if (!log) return 0;
    try {
        log->thread = std::thread(writer_thread, log);
    } catch (const std::exception&) {
        CVLog_error(kModule, "start", "could not start the writer thread");
        return 0;
    }
    return 1;
}

void W3CLog_stop(W3CLog* log) {
    if (!log) return;
    {
        std::lock_guard<std::mutex> lk(log->mutex);
        // It is set under the mutex so the writer's wait predicate cannot miss it. From here on
        // W3CLog_write refuses records.
        log->stopping = true;
    }
    log->cond.notify_all();
    // Because only a joinable thread is joined, stop can run twice or on a writer that was never
    // started. Records queued in that case stay queued and are freed with the writer.
    if (log->thread.joinable()) log->thread.join();
}

void W3CLog_delete(W3CLog* log) {
    if (!log) return;
    W3CLog_stop(log);
    // Closes the file W3CLog_new opened when no writer thread ever ran.
    W3CLog_closeFile(log);
    delete log;
}

int W3CLog_write(W3CLog* log, W3CLogMsg* msg) {
    if (!log || !msg) return 0;
    std::lock_guard<std::mutex> lk(log->mutex);
    if (log->stopping) return 0;
    try {
        // If the deque cannot grow, the unique_ptr never takes msg, so the caller still owns it,
        // matching the 0 returned.
        log->queue.items.emplace_back(msg);
    } catch (const std::bad_alloc&) {
        CVLog_error(kModule, "write", "add failed");
        return 0;
    }
    // A wake-up is needed only when the queue goes from empty to one record. The writer sleeps
    // only after finding the queue empty, and otherwise takes every waiting record on its next
    // pass.
    if (log->queue.items.size() == 1) log->cond.notify_one();
    return 1;
}

void W3CLog_writeMsg(W3CLog* log, const W3CLogMsg* msg) {
    if (!log || !msg) return;
    unsigned long long reserve = CVLog_reserve(), room = 0;
    // Only the stopping case closes the file and logs. While stopped, each record is dropped
    // without a message. On resuming, room.dropped is logged once and this record is still
    // written.
    switch (CVVolumeGate_check(&log->room, log->directory.c_str(), reserve, &room)) {
        case CVVOLUME_STOPS:
            W3CLog_closeFile(log);
            CVLog_error(kModule, "write", "W3C log stopped: %llu KB free on its volume, less than the %llu KB kept "
                        "for the alert log; it resumes when room returns", room / 1024, reserve / 1024);
            return;
        case CVVOLUME_STOPPED:
            return;
        case CVVOLUME_RESUMES:
            CVLog_msg(kModule, "write", "W3C log resumed: %llu lines were not written while it was stopped",
                      log->room.dropped);
            break;
        default:
            break;
    }
    time_t now = log->clock();
    if (!open_file(log, now)) return;
    std::string line = W3CLog_line(VLProperties_w3cFieldList(log->props), msg, now);
    fwrite(line.data(), 1, line.size(), log->file);
}

void W3CLog_closeFile(W3CLog* log) {
    if (!log || !log->file) return;
    // fclose writes out the buffered lines. Clearing file makes a second call do nothing and makes
    // open_file reopen.
    fclose(log->file);
    log->file = nullptr;
}

void W3CLog_logRequest(const char* clientIp, const char* method, const char* uri, int status, long long bytes) {
    W3CLog* log = vl_w3c_log.load(std::memory_order_acquire);
    if (!log || !VLProperties_w3cLogEnabled(log->props)) return;
    if (!clientIp || !*clientIp || !method || !*method || !uri || !*uri) return;
    W3CLogMsg* m = W3CLogMsg_new();
    if (!m) return;
    if (!W3CLogMsg_setClientIp(m, clientIp) || !W3CLogMsg_setMethod(m, method) || !W3CLogMsg_setUri(m, uri)) {
        W3CLogMsg_delete(m);
        return;
    }
    W3CLogMsg_setStatus(m, status);
    W3CLogMsg_setBytes(m, bytes);
    // A refused record still belongs to this function, so it is freed here.
    if (!W3CLog_write(log, m)) W3CLogMsg_delete(m);
}
