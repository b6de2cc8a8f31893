/*
 * Keeps process-wide counters as relaxed atomics, so client threads count without taking a lock.
 * Only the summary takes the mutex. A block bumps its reason counter, blocked and requests; the
 * six form-field reasons also bump formFieldTampering. Every entry point and getter accepts a null
 * record: it does nothing or returns 0.
 */
#include "VLStats.h"

#include <cerrno>
#include <new>

#include "CVLog.h"
#include "VLProcess.h"

namespace {

constexpr const char* kModule = "VLStats";

// Relaxed ordering is enough because each counter is an independent tally; no other data is
// published through it.
void bump(std::atomic<int64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// The pointer-to-member lets one helper read any counter; a null record reads as 0.
int64_t load(const VLStats* s, std::atomic<int64_t> VLStats::*counter) {
    return s ? (s->*counter).load(std::memory_order_relaxed) : 0;
}

}  // namespace

std::atomic<VLStats*> vl_stats{nullptr};

VLStats* VLStats_new() {
    VLStats* s = new (std::nothrow) VLStats;
    if (!s) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    // The start time is taken once. If localtime_r fails, the record is freed and creation fails.
    time_t now = time(nullptr);
    if (!localtime_r(&now, &s->startTime)) {
        delete s;
        return nullptr;
    }
    return s;
}

void VLStats_delete(VLStats* s) { delete s; }

void VLStats_incConnections(VLStats* s) {
    if (!s) return;
    // fetch_add returns the previous value, so adding 1 gives the open count including this
    // connection.
    int64_t open = s->connections.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t peak = s->maxConnections.load(std::memory_order_relaxed);
    // The peak only rises. A failed compare_exchange_weak reloads peak and the loop tries again.
    // Example: with peak 5, threads that reach 6 and 7 at the same time leave 7 whatever the
    // order, because the thread with 6 stops once it sees 7.
    while (open > peak &&
           !s->maxConnections.compare_exchange_weak(peak, open, std::memory_order_relaxed)) {
    }
}

// Closing a connection lowers the open count only; the recorded peak stays.
void VLStats_decConnections(VLStats* s) {
    if (s) s->connections.fetch_sub(1, std::memory_order_relaxed);
}

void VLStats_incAllowed(VLStats* s) {
    if (!s) return;
    bump(s->allowed);
    // requests is bumped here and in VLStats_incBlocked, so it counts both outcomes.
    bump(s->requests);
}

void VLStats_incBlocked(VLStats* s, int reason) {
    if (!s) return;
    bump(s->blocked);
    bump(s->requests);
    // Example: VLSTATS_CHECKBOX adds 1 each to blocked, requests, checkboxTampering and
    // formFieldTampering.
    switch (reason) {
    case VLSTATS_HIDDEN_FIELD: bump(s->hiddenFieldTampering); bump(s->formFieldTampering); break;
    case VLSTATS_RADIO_BUTTON: bump(s->radioButtonTampering); bump(s->formFieldTampering); break;
    case VLSTATS_SELECT_OPTION: bump(s->selectOptionTampering); bump(s->formFieldTampering); break;
    case VLSTATS_UNKNOWN_FIELD: bump(s->unknownField); bump(s->formFieldTampering); break;
    case VLSTATS_BUFFER_OVERRUN: bump(s->bufferOverrun); bump(s->formFieldTampering); break;
    case VLSTATS_CHECKBOX: bump(s->checkboxTampering); bump(s->formFieldTampering); break;
    case VLSTATS_COOKIE_TAMPERING: bump(s->cookieTampering); break;
    case VLSTATS_PARAMETER_TAMPERING: bump(s->parameterTampering); break;
    case VLSTATS_FORCEFUL_BROWSING: bump(s->forcefulBrowsing); break;
    case VLSTATS_MALFORMED: bump(s->malformed); break;
    case VLSTATS_METHOD: bump(s->method); break;
    // An unknown reason still counts blocked and requests, because both were bumped before the
    // switch.
    default: CVLog_error(kModule, "incBlocked", "reason type %d not recognized", reason); break;
    }
}

void VLStats_addDroppedCookies(VLStats* s, int64_t n) {
    // Zero or negative counts are ignored, so the counter never drops.
    if (s && n > 0) s->droppedCookies.fetch_add(n, std::memory_order_relaxed);
}

void VLStats_incWebServerErrors(VLStats* s) {
    if (s) bump(s->webServerErrors);
}

int64_t VLStats_maxConnections(const VLStats* s) { return load(s, &VLStats::maxConnections); }
int64_t VLStats_requests(const VLStats* s) { return load(s, &VLStats::requests); }
int64_t VLStats_allowed(const VLStats* s) { return load(s, &VLStats::allowed); }
int64_t VLStats_blocked(const VLStats* s) { return load(s, &VLStats::blocked); }
int64_t VLStats_malformed(const VLStats* s) { return load(s, &VLStats::malformed); }
int64_t VLStats_method(const VLStats* s) { return load(s, &VLStats::method); }
int64_t VLStats_formFieldTampering(const VLStats* s) { return load(s, &VLStats::formFieldTampering); }
int64_t VLStats_hiddenFieldTampering(const VLStats* s) { return load(s, &VLStats::hiddenFieldTampering); }
int64_t VLStats_radioButtonTampering(const VLStats* s) { return load(s, &VLStats::radioButtonTampering); }
int64_t VLStats_selectOptionTampering(const VLStats* s) { return load(s, &VLStats::selectOptionTampering); }
int64_t VLStats_unknownField(const VLStats* s) { return load(s, &VLStats::unknownField); }
int64_t VLStats_bufferOverrun(const VLStats* s) { return load(s, &VLStats::bufferOverrun); }
int64_t VLStats_checkboxTampering(const VLStats* s) { return load(s, &VLStats::checkboxTampering); }
int64_t VLStats_cookieTampering(const VLStats* s) { return load(s, &VLStats::cookieTampering); }
int64_t VLStats_parameterTampering(const VLStats* s) { return load(s, &VLStats::parameterTampering); }
int64_t VLStats_forcefulBrowsing(const VLStats* s) { return load(s, &VLStats::forcefulBrowsing); }
int64_t VLStats_droppedCookies(const VLStats* s) { return load(s, &VLStats::droppedCookies); }
int64_t VLStats_webServerErrors(const VLStats* s) { return load(s, &VLStats::webServerErrors); }

// Returns a pointer into the record, valid only while the record exists.
const struct tm* VLStats_startTime(const VLStats* s) { return s ? &s->startTime : nullptr; }

void VLStats_write_stats(VLStats* s) {
    // Nothing is printed unless the activity log is at level 1 or above.
    if (!s || !vl_log_at(1)) return;
    const char* f = "write_stats";
    // Each counter is read on its own, so the lines are not one snapshot: counts can change
    // between two lines.
    auto v = [s](std::atomic<int64_t> VLStats::*counter) { return static_cast<long>(load(s, counter)); };
    CVLog_msg(kModule, f, "Requests:       %ld", v(&VLStats::requests));
    CVLog_msg(kModule, f, "\tAllowed: %ld", v(&VLStats::allowed));
    CVLog_msg(kModule, f, "\tBlocked: %ld", v(&VLStats::blocked));
    // The tabs nest the form-field counters under FormFieldTampering, and every block reason under
    // Blocked.
    CVLog_msg(kModule, f, "\t\tFormFieldTampering: %ld", v(&VLStats::formFieldTampering));
    CVLog_msg(kModule, f, "\t\t\tHiddenFieldTampering:  %ld", v(&VLStats::hiddenFieldTampering));
    CVLog_msg(kModule, f, "\t\t\tRadioButtonTampering:  %ld", v(&VLStats::radioButtonTampering));
    CVLog_msg(kModule, f, "\t\t\tSelectOptionTampering: %ld", v(&VLStats::selectOptionTampering));
    CVLog_msg(kModule, f, "\t\t\tCheckboxTampering:     %ld", v(&VLStats::checkboxTampering));
    CVLog_msg(kModule, f, "\t\t\tBufferOverrun:         %ld", v(&VLStats::bufferOverrun));
    CVLog_msg(kModule, f, "\t\t\tUnknownField:          %ld", v(&VLStats::unknownField));
    CVLog_msg(kModule, f, "\t\tCookieTampering:    %ld", v(&VLStats::cookieTampering));
    CVLog_msg(kModule, f, "\t\tForcefulBrowsing:   %ld", v(&VLStats::forcefulBrowsing));
    CVLog_msg(kModule, f, "\t\tParameterTampering: %ld", v(&VLStats::parameterTampering));
    CVLog_msg(kModule, f, "\t\tMalformed:          %ld", v(&VLStats::malformed));
    CVLog_msg(kModule, f, "\t\tMethod:             %ld", v(&VLStats::method));
    CVLog_msg(kModule, f, "\tDroppedCookies: %ld", v(&VLStats::droppedCookies));
    CVLog_msg(kModule, f, "\tWebServerErrors: %ld", v(&VLStats::webServerErrors));
    CVLog_msg(kModule, f, "MaxConnections: %ld", v(&VLStats::maxConnections));
}

int VLStats_write(VLStats* s) {
    if (!s) return 0;
    // The mutex keeps two summaries from interleaving their lines; counting goes on meanwhile.
    std::lock_guard<std::mutex> guard(s->lock);
    VLStats_write_stats(s);
    return 1;
}
