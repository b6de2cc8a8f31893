// Bounds what clients can make the alert log write.
//
// Alerts are violations or routine events (a dropped cookie, filtered
// characters, a request the browser makes on its own); each class has
// shares and room of its own, so routine events never use up what
// violations may write.
//
// Per client and window: the first alert of each kind and target (its
// message) is written one by one, up to a share of distinct ones, within the
// whole log's budget of records a second. The rest is held: counted in one
// record per message across all clients (CVFloodTable), which names how
// many clients sent it and the first and the last of them, and is written
// a window after its first alert. A message already held for others (a
// flood) is only counted, so the log's budget a second stays for messages
// not seen yet: a distinct attack during a flood is written at once when
// that budget allows, and is held by a record of its own otherwise.
//
// Memory stays bounded by count: so many clients followed, so many held
// messages per class. A client begins at most a few held records a window;
// messages beyond that, beyond a class's records, or over the log's budget
// of held records a window are summed into one record for the log, which
// counts the distinct messages and clients and names the first message of
// each kind (the alert's status). No alert is ever lost from the count.
//
// Records are due at the periodic flush (VLAlertLog_flushFlood) and at most
// once a second at an alert; all are due when the writer stops.
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "CVFloodTable.h"

struct VLAlertFields;

// Alerts of distinct kinds written one by one per client and window
// (violations, routine events); the window; the most clients followed; the
// most held records one client may begin a window (routine events: a
// quarter); the held records of violations and of routine events.
enum {
    VLALERTFLOOD_BURST = 10,
    VLALERTFLOOD_ROUTINE_BURST = 3,
    VLALERTFLOOD_WINDOW_MS = 60000,
    VLALERTFLOOD_CLIENTS = 1024,
    VLALERTFLOOD_HELD_KINDS = 8,
    VLALERTFLOOD_HELD_MESSAGES = 1024,
    VLALERTFLOOD_ROUTINE_HELD_MESSAGES = 256,
};
// The whole log's budget: records written one by one a second, and records
// of held alerts a window, for violations and for routine events.
enum {
    VLALERTFLOOD_PER_SECOND = 20,
    VLALERTFLOOD_ROUTINE_PER_SECOND = 5,
    VLALERTFLOOD_HELD_PER_WINDOW = 1000,
    VLALERTFLOOD_ROUTINE_HELD_PER_WINDOW = 200,
};

// The fields of an alert kept for the record that stands for held alerts
// (its message is the record's). The texts keep their room between uses.
struct VLAlertHeld {
    std::string dateTime, ip, request, action, requestURI, method, contentType;
    time_t at = 0;  // when it came: the date-time when none was given
    bool hasAction = false;
    int statusCode = 0;
    int passiveMode = 0;
};

// A record that stands for held alerts: of one message (client set), or the
// log's own record of what no record of its own could hold.
struct VLAlertSummary {
    VLAlertHeld last;     // the last alert held (the log's own: the first)
    std::string message;  // the message of the alerts held
    uint64_t count = 0;
    time_t since = 0;     // the first alert held
    bool client = true;
    CVDistinct clients;
    std::string firstClient, lastClient;
    CVDistinct messages;              // the log's own: distinct messages summed
    std::vector<std::string> firsts;  // the log's own: the first message of each kind
};

struct VLAlertFlood {
    using Clock = std::chrono::steady_clock;
    // A followed client's window: the messages it had written one by one
    // and how many held records it began, per class.
    struct Client {
        Clock::time_point windowEnd;
        std::vector<uint64_t> written[2];
        size_t began[2] = {0, 0};
    };
    // Records a class may still have written in the current period.
    struct Budget {
        int64_t period = -1;
        int used = 0;
    };
    std::mutex lock;
    bool ready = false;  // the tables below are made at the first alert
    CVSlotTable clientSlots;
    std::vector<Client> clients;
    CVFloodTable held;
    std::vector<VLAlertHeld> last;  // per held record: its last alert
    VLAlertHeld restFirst;          // the first alert of the log's own record
    std::vector<int> dueSlots;      // scratch of the collection
    Clock::time_point lastSweep{};
    Budget perSecond[2];
    Budget heldPerWindow[2];

    int burst = VLALERTFLOOD_BURST;
    int routineBurst = VLALERTFLOOD_ROUTINE_BURST;
    std::chrono::milliseconds window{VLALERTFLOOD_WINDOW_MS};
    size_t maxClients = VLALERTFLOOD_CLIENTS;
    size_t heldKinds = VLALERTFLOOD_HELD_KINDS;
    size_t heldMessages[2] = {VLALERTFLOOD_HELD_MESSAGES, VLALERTFLOOD_ROUTINE_HELD_MESSAGES};
    int budgetPerSecond[2] = {VLALERTFLOOD_PER_SECOND, VLALERTFLOOD_ROUTINE_PER_SECOND};
    int budgetHeld[2] = {VLALERTFLOOD_HELD_PER_WINDOW, VLALERTFLOOD_ROUTINE_HELD_PER_WINDOW};
};

// burst 0 or less writes every alert (no bounding).
void VLAlertFlood_setLimits(VLAlertFlood* f, int burst, int windowMs);
// The whole log's budget (see the enum above) and the most clients followed.
void VLAlertFlood_setBudget(VLAlertFlood* f, int perSecond, int routinePerSecond, int heldPerWindow,
                            int routineHeldPerWindow, size_t maxClients);
// Whether this alert is to be written (1) or only counted (0). Records that
// have come due meanwhile are appended to due.
int VLAlertFlood_admit(VLAlertFlood* f, const VLAlertFields* alert, std::vector<VLAlertSummary>* due);
// Appends the records that are due (all when all is set) to due and frees
// them.
void VLAlertFlood_collect(VLAlertFlood* f, bool all, std::vector<VLAlertSummary>* due);
// The fields of the record that stands for held alerts; valid while the
// summary lives. msg holds the message text it points to.
VLAlertFields VLAlertFlood_fields(const VLAlertSummary& s, std::string& msg);
