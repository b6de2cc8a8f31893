// Process-wide block statistics: connections, requests, and blocks by reason.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

// Reasons of a blocked request (the argument of VLStats_incBlocked).
enum VLStatsReason : int {
    VLSTATS_HIDDEN_FIELD = 0,
    VLSTATS_RADIO_BUTTON = 1,
    VLSTATS_SELECT_OPTION = 2,
    VLSTATS_UNKNOWN_FIELD = 3,
    VLSTATS_BUFFER_OVERRUN = 4,
    VLSTATS_CHECKBOX = 5,
    VLSTATS_COOKIE_TAMPERING = 6,
    VLSTATS_PARAMETER_TAMPERING = 7,
    VLSTATS_FORCEFUL_BROWSING = 8,
    VLSTATS_MALFORMED = 9,
    VLSTATS_METHOD = 10,
};

// Counters are 64-bit so long runs do not wrap, and atomic so the console
// can read them while client threads count.
struct VLStats {
    std::atomic<int64_t> maxConnections{0};
    std::atomic<int64_t> connections{0};
    std::atomic<int64_t> requests{0};
    std::atomic<int64_t> allowed{0};
    std::atomic<int64_t> blocked{0};
    std::atomic<int64_t> malformed{0};
    std::atomic<int64_t> method{0};
    std::atomic<int64_t> formFieldTampering{0};
    std::atomic<int64_t> hiddenFieldTampering{0};
    std::atomic<int64_t> radioButtonTampering{0};
    std::atomic<int64_t> selectOptionTampering{0};
    std::atomic<int64_t> unknownField{0};
    std::atomic<int64_t> bufferOverrun{0};
    std::atomic<int64_t> checkboxTampering{0};
    std::atomic<int64_t> cookieTampering{0};
    std::atomic<int64_t> parameterTampering{0};
    std::atomic<int64_t> forcefulBrowsing{0};
    // Not refusals: cookies kept back from requests that went on, and
    // requests the web server failed (502, 504).
    std::atomic<int64_t> droppedCookies{0};
    std::atomic<int64_t> webServerErrors{0};
    struct tm startTime {};  // local time when the record was made
    std::mutex lock;          // serialises the summary
};

// The running engine's counters, for the threads that count; none outside a run.
extern std::atomic<VLStats*> vl_stats;

VLStats* VLStats_new();
void VLStats_delete(VLStats* s);

void VLStats_incConnections(VLStats* s);
void VLStats_decConnections(VLStats* s);
void VLStats_incAllowed(VLStats* s);
// Counts one blocked request; an unknown reason is logged and only the
// request and the block are counted.
void VLStats_incBlocked(VLStats* s, int reason);
void VLStats_addDroppedCookies(VLStats* s, int64_t n);
void VLStats_incWebServerErrors(VLStats* s);

// Getters give 0 for a null record.
int64_t VLStats_maxConnections(const VLStats* s);
int64_t VLStats_requests(const VLStats* s);
int64_t VLStats_allowed(const VLStats* s);
int64_t VLStats_blocked(const VLStats* s);
int64_t VLStats_malformed(const VLStats* s);
int64_t VLStats_method(const VLStats* s);
int64_t VLStats_formFieldTampering(const VLStats* s);
int64_t VLStats_hiddenFieldTampering(const VLStats* s);
int64_t VLStats_radioButtonTampering(const VLStats* s);
int64_t VLStats_selectOptionTampering(const VLStats* s);
int64_t VLStats_unknownField(const VLStats* s);
int64_t VLStats_bufferOverrun(const VLStats* s);
int64_t VLStats_checkboxTampering(const VLStats* s);
int64_t VLStats_cookieTampering(const VLStats* s);
int64_t VLStats_parameterTampering(const VLStats* s);
int64_t VLStats_forcefulBrowsing(const VLStats* s);
int64_t VLStats_droppedCookies(const VLStats* s);
int64_t VLStats_webServerErrors(const VLStats* s);
// The local time at which the record was made; none for a null record.
const struct tm* VLStats_startTime(const VLStats* s);

// Writes the counters to the activity log (level 1 and up). 0 for a null record.
int VLStats_write(VLStats* s);
void VLStats_write_stats(VLStats* s);
