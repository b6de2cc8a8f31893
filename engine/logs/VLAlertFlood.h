// Bounds what clients can make the alert log write.
//
// Alerts are violations or routine events (a dropped cookie, filtered
// characters, a request the browser makes on its own); each class has
// shares of its own, so routine events never use up what violations may
// write.
//
// Per client and window: the first alert of each kind and target (its
// message) is written one by one, up to a share of distinct ones; repeats and
// alerts beyond the share are held, counted per kind, and when the window
// ends each held kind becomes one record: the last of them, with a message
// that says how many there were since when. So every distinct alert of a
// client is written at least once a window.
//
// On top, for the whole log: a budget of records written one by one a second
// and of records of held alerts a window, per class. Alerts beyond it are
// held like those beyond a client's share; alerts of clients not followed
// (more are active than the limiter follows) and held records that find the
// budget spent are counted in one record for the log, written when its
// window ends. Memory stays bounded: so many clients, so many held kinds.
//
// Records of ended windows are due at each alert and at the periodic flush
// (VLAlertLog_flushFlood); all are due when the writer stops.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct VLAlertFields;

// Alerts of distinct kinds written one by one per client and window
// (violations, routine events); the window; the most clients followed; the
// most held kinds per client and class, and for the whole log.
enum {
    VLALERTFLOOD_BURST = 10,
    VLALERTFLOOD_ROUTINE_BURST = 3,
    VLALERTFLOOD_WINDOW_MS = 60000,
    VLALERTFLOOD_CLIENTS = 1024,
    VLALERTFLOOD_HELD_KINDS = 8,
    VLALERTFLOOD_HELD_TOTAL = 4096,
};
// The whole log's budget: records written one by one a second, and records
// of held alerts a window, for violations and for routine events.
enum {
    VLALERTFLOOD_PER_SECOND = 20,
    VLALERTFLOOD_ROUTINE_PER_SECOND = 5,
    VLALERTFLOOD_HELD_PER_WINDOW = 1000,
    VLALERTFLOOD_ROUTINE_HELD_PER_WINDOW = 200,
};

// The fields of an alert kept for the record that stands for held alerts.
struct VLAlertHeld {
    std::string dateTime, msg, ip, request, action, requestURI, method, contentType;
    bool hasAction = false;
    int statusCode = 0;
    int passiveMode = 0;
};

// The record of held alerts: the last alert held and how many were held.
// client is false for the log's own record (clients over its budget).
struct VLAlertSummary {
    VLAlertHeld last;
    uint64_t count = 0;
    std::string since;  // calendar time of the first alert held
    bool client = true;
};

struct VLAlertFlood {
    using Clock = std::chrono::steady_clock;
    // Alerts of one kind held in a window; key 0 gathers the kinds beyond
    // the client's room.
    struct Held {
        uint64_t key = 0;
        uint64_t count = 0;
        std::string since;
        VLAlertHeld last;
    };
    struct Share {
        std::vector<uint64_t> written;  // kinds written one by one
        std::vector<Held> held;
    };
    struct Client {
        Clock::time_point windowEnd;
        Share share[2];  // violations, routine events
    };
    // Records a class may still have written in the current period.
    struct Budget {
        int64_t period = -1;
        int used = 0;
    };
    std::mutex lock;
    std::unordered_map<std::string, Client> clients;
    size_t heldTotal = 0;
    Clock::time_point lastSweep{};
    Budget perSecond[2];
    Budget heldPerWindow[2];
    Clock::time_point heldWindowStart{};
    VLAlertSummary overflow;  // alerts over the log's budget
    Clock::time_point overflowEnd{};

    int burst = VLALERTFLOOD_BURST;
    int routineBurst = VLALERTFLOOD_ROUTINE_BURST;
    std::chrono::milliseconds window{VLALERTFLOOD_WINDOW_MS};
    size_t maxClients = VLALERTFLOOD_CLIENTS;
    size_t heldKinds = VLALERTFLOOD_HELD_KINDS;
    size_t maxHeld = VLALERTFLOOD_HELD_TOTAL;
    int budgetPerSecond[2] = {VLALERTFLOOD_PER_SECOND, VLALERTFLOOD_ROUTINE_PER_SECOND};
    int budgetHeld[2] = {VLALERTFLOOD_HELD_PER_WINDOW, VLALERTFLOOD_ROUTINE_HELD_PER_WINDOW};
};

// burst 0 or less writes every alert (no bounding).
void VLAlertFlood_setLimits(VLAlertFlood* f, int burst, int windowMs);
// The whole log's budget (see the enum above) and the most clients followed.
void VLAlertFlood_setBudget(VLAlertFlood* f, int perSecond, int routinePerSecond, int heldPerWindow,
                            int routineHeldPerWindow, size_t maxClients);
// Whether this alert is to be written (1) or only counted (0). Records of
// windows that have ended meanwhile are appended to due.
int VLAlertFlood_admit(VLAlertFlood* f, const VLAlertFields* alert, std::vector<VLAlertSummary>* due);
// Appends the records of the windows that have ended (all when all is set)
// to due and forgets those windows.
void VLAlertFlood_collect(VLAlertFlood* f, bool all, std::vector<VLAlertSummary>* due);
// The fields of the record that stands for held alerts; valid while the
// summary lives. msg holds the message text it points to.
VLAlertFields VLAlertFlood_fields(const VLAlertSummary& s, std::string& msg);
