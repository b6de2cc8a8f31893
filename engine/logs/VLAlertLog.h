// The alert log: one <alert> record per violation, appended to the XML file
// "alert.xml" (root <alerts>), then handed to the network-message and mail
// channels when they are switched on.
//
// The file update runs on the calling client thread under the writer's lock.
// The channels never do: records go to a bounded queue served by one
// dispatcher thread, which sends each network message and gathers the mails
// so a flood of violations yields few mails. When the queue is full, records
// still reach the file but are not dispatched; the dispatcher logs how many.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "CVVolume.h"
#include "VLAlertFlood.h"
#include "VLXmlLog.h"

struct CVBuffer;

// Where a record's channels lead. The defaults read the switches from the
// properties and call VLAlertLog_dispatchNetMessage / VLAlertLog_dispatchMail.
struct VLAlertDispatch {
    int (*netEnabled)(void* ctx);
    int (*mailEnabled)(void* ctx);
    // One network message (at most VLALERT_NET_MAX bytes of one record).
    void (*sendNet)(void* ctx, const char* text);
    // One mail carrying `records` whole records, one after the other.
    void (*sendMail)(void* ctx, const char* text, int records);
    void* ctx;
    // Least time between two mails; the records of the gap share the next one.
    int mailIntervalMs;
};

// Longest network-message text taken from a record.
constexpr size_t VLALERT_NET_MAX = 1024;
// Longest text kept of one value of a record (message, request line, URI,
// ...); a longer one is cut and ends in "...". A request of many kilobytes
// would otherwise cost several times its size in every record.
constexpr size_t VLALERT_VALUE_MAX = 1024;

struct VLAlertLog {
    std::string path;
    std::mutex lock;  // serialises the file update

    // Dispatch queue, served by `worker`.
    std::mutex qlock;
    std::condition_variable qcond;
    std::deque<std::string> netQueue;
    std::deque<std::string> mailQueue;
    size_t mailBytes = 0;
    uint64_t dropped = 0;  // records not queued since the last report
    bool started = false;
    bool stopping = false;
    std::chrono::steady_clock::time_point nextMailAt{};
    std::thread worker;
    VLAlertDispatch dispatch{};

    VLAlertFlood flood;     // what clients may make the file hold
    VLXmlLogHealth health;  // the file's trouble, reported once
    // Stopped while the volume has less room than the reserve (under lock).
    unsigned long long reserve = CVVOLUME_ALERT_RESERVE;
    CVVolumeGate room;
};

// The fields of one alert record. Every value is XML-escaped when the record
// is built; a null text is written empty.
struct VLAlertFields {
    const char* dateTime;     // none: the current local time
    const char* msg;
    const char* ip;
    const char* request;      // the request line as received
    const char* action;       // none: "Would Deny" in passive mode, else "Denied"
    const char* requestURI;
    const char* method;
    int statusCode;
    const char* contentType;
    int passiveMode;
    int routine;              // a routine event, not a violation (see VLAlertFlood.h)
};

// Makes the writer for path, or "alert.xml" when none is given. None on failure.
VLAlertLog* VLAlertLog_new(const char* path);
// Stops the dispatcher (see VLAlertLog_stopDispatch) and frees the writer.
void VLAlertLog_delete(VLAlertLog* log);
// Stops the dispatcher thread after it has handed over what is still queued
// (mails without waiting for their interval); later records are written to
// the file only. Call it before the modules behind the channels go away.
// Idempotent.
void VLAlertLog_stopDispatch(VLAlertLog* log);
// Replaces the channels (for example to route them elsewhere). None restores
// the defaults.
void VLAlertLog_setDispatch(VLAlertLog* log, const VLAlertDispatch* d);

// Free room the file leaves on its volume (CVVOLUME_ALERT_RESERVE until
// set, 0 writes until it is full).
void VLAlertLog_setReserve(VLAlertLog* log, unsigned long long bytes);

// Sets how many alerts of one client a window writes one by one and how long
// a window lasts; burst 0 or less writes every alert.
void VLAlertLog_setFloodLimits(VLAlertLog* log, int burst, int windowMs);
// Writes the records that stand for the clients' windows that have ended
// (all windows when all is set); the control thread calls it periodically,
// VLAlertLog_stopDispatch with all.
void VLAlertLog_flushFlood(VLAlertLog* log, int all);
// The text cut to VLALERT_VALUE_MAX bytes (not splitting a UTF-8 sequence),
// with "..." after a cut; a none text gives "".
std::string VLAlertLog_cap(const char* text);

// Appends the record to the file and queues it for the enabled channels.
// Returns 1 when the file was updated, 0 otherwise (logged).
int VLAlertLog_write(VLAlertLog* log, CVBuffer* record);
int VLAlertLog_writeText(VLAlertLog* log, const char* record);

// The text of one <alert> record.
std::string VLAlertLog_recordText(const VLAlertFields* f);
// The same in a new buffer that the caller frees; none on failure.
CVBuffer* VLAlertLog_buildRecord(const VLAlertFields* f);
// Builds the record and writes it, unless its client has had its share of
// the current window (see VLAlertFlood.h). Returns what VLAlertLog_writeText
// returns, 1 for an alert that was only counted.
int VLAlertLog_log(VLAlertLog* log, const VLAlertFields* f);

// The channel switches (from the properties) and the hand-over points to the
// network-message sender and the mail client; the senders run on the
// dispatcher thread and do nothing until those modules are wired in.
int VLAlertLog_netAlertEnabled();
int VLAlertLog_smtpAlertEnabled();
void VLAlertLog_dispatchNetMessage(const char* text);
void VLAlertLog_dispatchMail(const char* text, int records);
