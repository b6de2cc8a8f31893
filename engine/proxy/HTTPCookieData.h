// The check of one Cookie header line that a browser sent against the cookie
// set its identifier cookie names. The line is parsed into name/value pairs
// (each without surrounding blanks), the identifier cookie is taken out, and
// every other pair must be a cookie of the set with the value the server set
// (any value for cookies a page or script set). Each violation is queued as
// a pending alert with status 400 for the pipeline, which writes them (a
// cookie dropped while the request goes on gets the status it really got).
//
// What is checked is what is forwarded: the line the web server receives is
// rebuilt from the checked pairs (HTTPCookieData_line), so a value cannot
// read one way here and another way there.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HTTPClientInfo;
struct HTTPCookie;
struct VLAlertMsgList;
struct VLStats;

// Longest identifier value taken from a Cookie line; a longer one has been
// tampered with (identifiers are far shorter).
enum { HTTPCOOKIEDATA_ID_MAX = 81 };

struct HTTPCookieData {
    std::vector<std::pair<std::string, std::string>> pairs;  // in line order
    HTTPClientInfo* clientInfo = nullptr;  // not owned
    VLAlertMsgList* alerts = nullptr;      // owned
    VLStats* stats = nullptr;              // where cookie tampering is counted; not owned
    size_t dropped = 0;                    // pairs the last check took out
    // Cookies that fail are taken out and the request goes on: reports say
    // "Dropped" and the statistics count dropped cookies, not tampering.
    bool lenient = false;
};

// None when memory runs out (logged).
HTTPCookieData* HTTPCookieData_new();
void HTTPCookieData_delete(HTTPCookieData* d);
// Empties pairs and pending alerts.
void HTTPCookieData_reset(HTTPCookieData* d);
void HTTPCookieData_setClientInfo(HTTPCookieData* d, HTTPClientInfo* info);
void HTTPCookieData_setStats(HTTPCookieData* d, VLStats* stats);
void HTTPCookieData_setLenient(HTTPCookieData* d, bool on);

// Fills the pairs from a Cookie header line (the text after its first ":";
// a line without one gives no pairs). Segments are split at ";"; empty ones
// are skipped; a segment without "=" is a value with an empty name. 0, or
// HTTPOUTCOME_NO_MEMORY when memory runs out.
int HTTPCookieData_parse(HTTPCookieData* d, std::string_view line);
// Takes the identifier cookie out of the pairs: 1 with its value in *id. 0
// when the line has none (the missing-identifier report is queued) or when
// its value is longer than HTTPCOOKIEDATA_ID_MAX (only logged).
int HTTPCookieData_stripCookieID(HTTPCookieData* d, std::string* id);
// 0 when every pair is a cookie of the set with an acceptable value; else
// 400 with the violation queued and cookie tampering counted (once). Marks
// the set's fields that matched. When lenient, every pair is checked and
// each one that fails is taken out (reported with the action "Dropped" and
// counted as a dropped cookie), so the line keeps the cookies that passed.
int HTTPCookieData_validate(HTTPCookieData* d, HTTPCookie* set);
// Queues the report that the identifier names no stored set.
void HTTPCookieData_do_unknown_cookieID(HTTPCookieData* d);
// A line without a known identifier: when lenient, every pair is taken out
// and counted as dropped; else cookie tampering is counted.
void HTTPCookieData_refuseLine(HTTPCookieData* d);
// How many pairs the last check took out.
size_t HTTPCookieData_dropped(const HTTPCookieData* d);
// The pending alerts.
VLAlertMsgList* HTTPCookieData_alerts(const HTTPCookieData* d);
// The Cookie line as the web server receives it: "Cookie: " and the pairs
// joined by "; ", or empty when no pair is left.
std::string HTTPCookieData_line(const HTTPCookieData* d);
