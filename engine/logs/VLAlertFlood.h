// Bounds what one client can make the alert log write. Within a window, the
// first alerts of a client are written one by one; the rest are only counted,
// and when the window ends one record stands for them: the last of them,
// with a message that says how many there were since when.
//
// The record of a window is due once the window has ended; the writer asks
// for due records at each alert and periodically (VLAlertLog_flushFlood), and
// for all of them when it stops.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct VLAlertFields;

// Defaults: alerts written one by one per client and window, the window, and
// the most clients followed at once (the oldest window is closed early to
// make room).
enum { VLALERTFLOOD_BURST = 10, VLALERTFLOOD_WINDOW_MS = 60000, VLALERTFLOOD_CLIENTS = 1024 };

// The fields of an alert kept for the record that stands for a window.
struct VLAlertHeld {
    std::string dateTime, msg, ip, request, action, requestURI, method, contentType;
    bool hasAction = false;
    int statusCode = 0;
    int passiveMode = 0;
};

// The record of a closed window: the last alert held and how many were held.
struct VLAlertSummary {
    VLAlertHeld last;
    uint64_t count = 0;
    std::string since;  // calendar time of the first alert held
};

struct VLAlertFlood {
    struct Client {
        std::chrono::steady_clock::time_point windowEnd;
        int written = 0;
        uint64_t held = 0;
        std::string since;
        VLAlertHeld last;
    };
    std::mutex lock;
    std::unordered_map<std::string, Client> clients;
    int burst = VLALERTFLOOD_BURST;
    std::chrono::milliseconds window{VLALERTFLOOD_WINDOW_MS};
    size_t maxClients = VLALERTFLOOD_CLIENTS;
};

// burst 0 or less writes every alert (no bounding).
void VLAlertFlood_setLimits(VLAlertFlood* f, int burst, int windowMs);
// Whether this alert is to be written (1) or only counted (0). Records of
// windows that have ended meanwhile are appended to due.
int VLAlertFlood_admit(VLAlertFlood* f, const VLAlertFields* alert, std::vector<VLAlertSummary>* due);
// Appends the records of the windows that have ended (all when all is set)
// to due and forgets those windows.
void VLAlertFlood_collect(VLAlertFlood* f, bool all, std::vector<VLAlertSummary>* due);
// The fields of the record that stands for a closed window; valid while the
// summary lives. msg holds the message text it points to.
VLAlertFields VLAlertFlood_fields(const VLAlertSummary& s, std::string& msg);
