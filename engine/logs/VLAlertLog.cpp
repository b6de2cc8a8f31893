/*
 * Writes alert records to an XML file and passes each one on to the network and mail channels
 * through a queue drained by one dispatcher thread. VLAlertLog_log sends an alert through the
 * flood bound, writes any summaries that came due, then writes the alert's own record if it was
 * admitted. VLAlertLog_writeText appends under `lock`, unless the volume gate has stopped the
 * file, and then calls enqueue. enqueue takes `qlock`, starts the dispatcher at the first record
 * and bounds both queues, counting what it cannot take. The dispatcher sends network messages as
 * they come, batches mail once per interval and drains both queues at stop.
 */
#include "VLAlertLog.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "CVApp.h"
#include "CVBuffer.h"
#include "CVLog.h"
#include "CVNet.h"
#include "CVVolume.h"
#include "SMTPClientSender.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLXmlLog.h"

namespace {

constexpr const char* kModule = "VLAlertLog";

// Bounds of the dispatch queue: what a flood may hold in memory.
constexpr size_t kNetQueueMax = 64;
// Queued mail is bounded twice: by records and by bytes (4 MiB).
constexpr size_t kMailQueueMaxRecords = 1000;
constexpr size_t kMailQueueMaxBytes = 4u << 20;
// What one mail may carry.
constexpr int kMailBatchRecords = 200;
// A single record is sent even if it alone exceeds this size, because a batch always takes its
// first record.
constexpr size_t kMailBatchBytes = 1u << 20;
// At most one mail per 10 s; records queued meanwhile go out together in that mail.
constexpr int kMailIntervalMs = 10000;

// The default channels ignore the context and call this module's own functions.
int default_net_enabled(void*) { return VLAlertLog_netAlertEnabled(); }
int default_mail_enabled(void*) { return VLAlertLog_smtpAlertEnabled(); }
void default_send_net(void*, const char* text) { VLAlertLog_dispatchNetMessage(text); }
void default_send_mail(void*, const char* text, int records) { VLAlertLog_dispatchMail(text, records); }

VLAlertDispatch default_dispatch() {
    return VLAlertDispatch{default_net_enabled, default_mail_enabled, default_send_net, default_send_mail,
                           nullptr, kMailIntervalMs};
}

// The first VLALERT_NET_MAX bytes.
std::string net_text(const char* text) { return std::string(text, CVFloodTable_cut(text, VLALERT_NET_MAX)); }

// Runs on the worker thread. It holds qlock except while it sends, so a slow channel never blocks
// enqueue.
void dispatcher(VLAlertLog* log) {
    std::unique_lock<std::mutex> lk(log->qlock);
    for (;;) {
        bool mailDue = false;
        while (!log->stopping) {
            // When mail is queued but not yet due, the wait lasts until nextMailAt instead of
            // waiting indefinitely.
            mailDue = !log->mailQueue.empty() && std::chrono::steady_clock::now() >= log->nextMailAt;
            if (mailDue || !log->netQueue.empty()) break;
            if (log->mailQueue.empty())
                log->qcond.wait(lk);
            else
                log->qcond.wait_until(lk, log->nextMailAt);
        }
        // At stop what is still queued goes out without waiting for the
        // interval, so the pacing loses no alert.
        const bool last = log->stopping;
        if (last) {
            // The thread ends only when nothing is queued and no count of dropped records is left
            // to report.
            if (log->netQueue.empty() && log->mailQueue.empty() && !log->dropped) break;
            mailDue = !log->mailQueue.empty();
        }

        // The dispatch is copied under the lock, so setDispatch during a send does not change the
        // callbacks in use.
        VLAlertDispatch d = log->dispatch;
        std::deque<std::string> nets;
        nets.swap(log->netQueue);
        std::string mail;
        int records = 0;
        if (mailDue) {
            // With records of 300 KB, a mail takes 3 of them; a fourth would bring it to 1.2 MB.
            while (!log->mailQueue.empty() && records < kMailBatchRecords &&
                   (records == 0 || mail.size() + log->mailQueue.front().size() <= kMailBatchBytes)) {
                log->mailBytes -= log->mailQueue.front().size();
                mail += log->mailQueue.front();
                log->mailQueue.pop_front();
                ++records;
            }
            log->nextMailAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(d.mailIntervalMs);
        }
        uint64_t lost = log->dropped;
        log->dropped = 0;
        lk.unlock();

        if (lost)
            CVLog_error(kModule, "dispatch", "%llu alerts not dispatched: queue full",
                        static_cast<unsigned long long>(lost));
        if (records && d.sendMail) d.sendMail(d.ctx, mail.c_str(), records);
        for (const std::string& text : nets)
            if (d.sendNet) d.sendNet(d.ctx, text.c_str());
        lk.lock();
    }
}

// Queues the record for the channels that are on; never blocks on them.
void enqueue(VLAlertLog* log, const char* text) {
    // The switches are read outside qlock, because they call into the properties.
    VLAlertDispatch d;
    {
        std::lock_guard<std::mutex> lk(log->qlock);
        if (log->stopping) return;
        d = log->dispatch;
    }
    bool net = d.netEnabled && d.netEnabled(d.ctx);
    bool mail = d.mailEnabled && d.mailEnabled(d.ctx);
    if (!net && !mail) return;

    size_t length = strlen(text);
    std::lock_guard<std::mutex> lk(log->qlock);
    // stopping is checked again because it may have been set while the lock was released.
    if (log->stopping) return;
    if (!log->started) {
        try {
            log->worker = std::thread(dispatcher, log);
            log->started = true;
        } catch (const std::exception&) {
            // Without the thread the channels stay silent; the file still gets every record.
            log->stopping = true;
            CVLog_error(kModule, "write", "alert dispatcher could not start");
            return;
        }
    }
    try {
        bool full = false;
        if (net) {
            if (log->netQueue.size() < kNetQueueMax)
                log->netQueue.push_back(net_text(text));
            else
                full = true;
        }
        if (mail) {
            if (log->mailQueue.size() < kMailQueueMaxRecords && log->mailBytes + length <= kMailQueueMaxBytes) {
                log->mailQueue.emplace_back(text, length);
                log->mailBytes += length;
            } else {
                full = true;
            }
        }
        // A record refused by either queue counts once, even when both were full.
        if (full) ++log->dropped;
    } catch (const std::bad_alloc&) {
        ++log->dropped;
    }
    log->qcond.notify_one();
}

void append_element(std::string& out, const char* open, const char* value, const char* close) {
    out.append(open);
    // Values longer than VLALERT_VALUE_MAX are capped before they are escaped. A null value is
    // passed on as it is.
    if (value && strlen(value) > VLALERT_VALUE_MAX)
        VLXmlLog_escapeTo(out, VLAlertLog_cap(value).c_str());
    else
        VLXmlLog_escapeTo(out, value);
    out.append(close);
}

void write_summaries(VLAlertLog* log, const std::vector<VLAlertSummary>& due) {
    for (const VLAlertSummary& s : due) {
        std::string msg;
        // msg must live until the record text is built, because f.msg points into it.
        VLAlertFields f = VLAlertFlood_fields(s, msg);
        VLAlertLog_writeText(log, VLAlertLog_recordText(&f).c_str());
    }
}

// Whether the file may take a record: it stops while its volume has less
// room than the alert log's own reserve, reported once to the event log
// (the activity log has stopped long before). Under the writer's lock.
bool room_for_record(VLAlertLog* log) {
    unsigned long long room = 0;
    // Example: with 512 000 bytes free, the report reads "500 KB free". Only the first check that
    // stops the file reports; later checks return false quietly.
    switch (CVVolumeGate_check(&log->room, log->path.c_str(), log->reserve, &room)) {
        case CVVOLUME_STOPS: {
            std::string text = "alert log '" + log->path + "' stopped: " + std::to_string(room / 1024) +
                               " KB free on its volume, less than its reserve of " +
                               std::to_string(log->reserve / 1024) + " KB; it resumes when room returns";
            CVLog_error(kModule, "write", "%s", text.c_str());
            report_event(vl_app ? CVApp_name(vl_app) : nullptr, text.c_str(), 0, EVENT_TYPE_ERROR);
            return false;
        }
        case CVVOLUME_STOPPED:
            return false;
        case CVVOLUME_RESUMES:
            CVLog_msg(kModule, "write", "alert log resumed: %llu alerts were not written while it was stopped",
                      log->room.dropped);
            return true;
        default:
            return true;
    }
}

}  // namespace

void VLAlertLog_setReserve(VLAlertLog* log, unsigned long long bytes) {
    if (!log) return;
    std::lock_guard<std::mutex> guard(log->lock);
    log->reserve = bytes;
    // The gate checks the volume again under the new reserve.
    CVVolumeGate_recheck(&log->room);
}

VLAlertLog* VLAlertLog_new(const char* path) {
    VLAlertLog* log = new (std::nothrow) VLAlertLog;
    if (!log) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    try {
        // Assigning the path can throw, so a failure frees the log and returns null.
        log->path = path ? path : "alert.xml";
    } catch (const std::bad_alloc&) {
        delete log;
        return nullptr;
    }
    log->dispatch = default_dispatch();
    return log;
}

void VLAlertLog_stopDispatch(VLAlertLog* log) {
    if (!log) return;
    // Held records are written before stopping is set, because after that enqueue refuses them and
    // the summaries would reach only the file.
    VLAlertLog_flushFlood(log, 1);
    {
        std::lock_guard<std::mutex> lk(log->qlock);
        log->stopping = true;
    }
    log->qcond.notify_all();
    // The thread is joined before the log can be freed; VLAlertLog_delete relies on this order.
    if (log->worker.joinable()) log->worker.join();
}

void VLAlertLog_delete(VLAlertLog* log) {
    if (!log) return;
    VLAlertLog_stopDispatch(log);
    delete log;
}

void VLAlertLog_setDispatch(VLAlertLog* log, const VLAlertDispatch* d) {
    if (!log) return;
    std::lock_guard<std::mutex> lk(log->qlock);
    // A null dispatch restores the defaults. A negative interval is treated as 0.
    log->dispatch = d ? *d : default_dispatch();
    if (log->dispatch.mailIntervalMs < 0) log->dispatch.mailIntervalMs = 0;
    // A new interval applies to the next mail.
    log->nextMailAt = std::chrono::steady_clock::time_point{};
    log->qcond.notify_one();
}

int VLAlertLog_writeText(VLAlertLog* log, const char* record) {
    if (!log || !record) return 0;
    int ok = 0;
    if (!log->path.empty()) {
        std::lock_guard<std::mutex> guard(log->lock);
        // A stopped file still hands the record to the channels. qlock is taken while `lock` is
        // held, which is the order used by both locks.
        if (!room_for_record(log)) {
            enqueue(log, record);
            return 0;
        }
        int r = VLXmlLog_append(log->path.c_str(), "alerts", "</alert>", record, strlen(record), kModule, "write");
        // errno is saved right after the append, before logging can change it.
        int err = errno;
        if (r == 0) CVLog_error(kModule, "write", "open '%s' failed: %s", log->path.c_str(), strerror(err));
        VLXmlLog_noteResult(&log->health, r, err, "alert log", log->path.c_str());
        // Only a result of 1 counts as written. Without a path the record still goes to the
        // channels, and 0 is returned.
        ok = r == 1;
    }
    // A file that cannot be written does not hold back the other channels.
    enqueue(log, record);
    return ok;
}

int VLAlertLog_write(VLAlertLog* log, CVBuffer* record) {
    return VLAlertLog_writeText(log, record ? CVBuffer_text(record) : nullptr);
}

std::string VLAlertLog_recordText(const VLAlertFields* f) {
    // A null alert gives a record with empty fields, dated now.
    static const VLAlertFields empty{};
    if (!f) f = &empty;
    std::string out;
    out.reserve(512);
    std::string when = f->dateTime ? std::string(f->dateTime) : VLXmlLog_calendarTime(time(nullptr));
    // With no action given, passive mode gives "Would Deny"; otherwise it is "Denied".
    const char* action = f->action ? f->action : (f->passiveMode ? "Would Deny" : "Denied");
    out.append("\t<alert>\n");
    append_element(out, "\t\t<date-time>", when.c_str(), "</date-time>\n");
    append_element(out, "\t\t<alert-msg>", f->msg, "</alert-msg>\n");
    append_element(out, "\t\t<ip>", f->ip, "</ip>\n");
    append_element(out, "\t\t<request>", f->request, "</request>\n");
    append_element(out, "\t\t<action>", action, "</action>\n");
    append_element(out, "\t\t<request-URI>", f->requestURI, "</request-URI>\n");
    append_element(out, "\t\t<method>", f->method, "</method>\n");
    out.append("\t\t<status-code>").append(std::to_string(f->statusCode)).append("</status-code>\n");
    append_element(out, "\t\t<content-type>", f->contentType, "</content-type>\n");
    out.append("\t</alert>\n");
    return out;
}

CVBuffer* VLAlertLog_buildRecord(const VLAlertFields* f) {
    std::string text;
    try {
        text = VLAlertLog_recordText(f);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Returns null if building the text, creating the buffer or appending fails.
    CVBuffer* b = CVBuffer_new();
    if (!b) return nullptr;
    if (!CVBuffer_append(b, text.c_str())) {
        CVBuffer_delete(b);
        return nullptr;
    }
    return b;
}

int VLAlertLog_log(VLAlertLog* log, const VLAlertFields* f) {
    if (!log) return 0;
    try {
        std::vector<VLAlertSummary> due;
        // Due summaries are written before the alert itself, so they keep their place in time
        // order.
        int admitted = VLAlertFlood_admit(&log->flood, f, &due);
        write_summaries(log, due);
        // An alert that is only counted still returns success (1).
        return admitted ? VLAlertLog_writeText(log, VLAlertLog_recordText(f).c_str()) : 1;
    } catch (const std::bad_alloc&) {
        CVLog_error(kModule, "write", "new failed");
        return 0;
    }
}

void VLAlertLog_setFloodLimits(VLAlertLog* log, int burst, int windowMs) {
    if (log) VLAlertFlood_setLimits(&log->flood, burst, windowMs);
}

void VLAlertLog_flushFlood(VLAlertLog* log, int all) {
    if (!log) return;
    try {
        std::vector<VLAlertSummary> due;
        // A nonzero `all` makes every held record due, as at stop.
        VLAlertFlood_collect(&log->flood, all != 0, &due);
        write_summaries(log, due);
    } catch (const std::bad_alloc&) {
        CVLog_error(kModule, "write", "new failed");
    }
}

std::string VLAlertLog_cap(const char* text) {
    std::string out;
    // A null text gives an empty string.
    if (text) CVFloodTable_capTo(out, text, VLALERT_VALUE_MAX);
    return out;
}

// The switches are read for every alert: the console may change them.
int VLAlertLog_netAlertEnabled() { return vl_properties && VLProperties_netAlert(vl_properties); }
int VLAlertLog_smtpAlertEnabled() { return vl_properties && VLProperties_smtpAlert(vl_properties); }

// Hand-over to the network-message sender and the mail queue.
void VLAlertLog_dispatchNetMessage(const char* text) { CVNet_sendAlert(text); }
// The record count is not used; the mail client gets only the text.
void VLAlertLog_dispatchMail(const char* text, int) { SMTPClient_queueAlert(text); }
