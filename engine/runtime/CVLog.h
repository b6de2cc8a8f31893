// The activity log: one file per process, written by every module through
// information, error and system-error lines with a message code and time stamp.
//
// Every line stays one line: control characters in the formatted text of a
// line (CR and LF included, TAB excepted) are written as \r, \n, \xNN; the
// line breaks the line format itself adds are kept. Format strings are
// trusted; callers pass client text through CVLog_escape, which also escapes
// TAB and the backslash so the logged text reads back unambiguously.
//
// A file that cannot be opened (or reopened) loses no later line for good:
// each following line tries to open it again, and the failure is reported
// once to the event log until an open succeeds.
//
// One client cannot flood the file: client text is cut (CVLog_escape), the
// error lines and the message lines written while a thread serves a client
// (CVLog_setClient) are written one by one only up to a share each per
// window and a budget of all clients' lines a second. Message lines beyond
// are counted per client, in one line when its window ends. Error lines
// beyond are held by message across clients (CVFloodTable; the line's
// leading "[thread:address] " tag is not part of its message): one line a
// window later says how many there were, from how many clients, the first
// and the last, so a distinct error is named however many clients flood
// others. Held lines are written at the periodic flush and when the log
// closes. The log stops, with one line saying so, while its volume has less
// free room than the reserve, so the alert log keeps room. It resumes when
// room returns.
#pragma once
#include <cstdarg>
#include <cstddef>

#define CVLOG_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Event types for report_event.
enum { EVENT_TYPE_ERROR = 1, EVENT_TYPE_INFORMATION = 4 };

int CVLog_new(const char* fileName, int truncate);
void CVLog_delete();
int CVLog_setFileName(const char* name);
void CVLog_msg(const char* module, const char* function, const char* format, ...) CVLOG_PRINTF(3, 4);
void CVLog_error(const char* module, const char* function, const char* format, ...) CVLOG_PRINTF(3, 4);
void CVLog_osError(int line, int err, const char* module, const char* function, const char* text);
void CVLog_osErrorGLE(int line, int code, const char* module, const char* function, const char* text);
void CVLog_startupInfo();
int CVLog_truncate();
void CVLog_flush();
// The log's live settings come from whoever holds them (the configuration):
// how many lines between reopens, and whether errors also go to the event log.
// Until set: 1000 lines, no event-log copy.
void CVLog_setSettingsSource(int (*flushCount)(), int (*eventLogErrors)());
int CVLog_get_cv_error_num(const char* module, const char* function);

// Event-log report: one entry, and a second with the system text of code when code > 0.
void report_event(const char* source, const char* text, int code, int type);

// While on, error lines and error events also go to standard error: a
// service's start-up failures then reach whoever started it.
void CVLog_setEchoErrors(int on);
// Where those lines go instead, one line at a time without its line end (a
// console run keeps them to say in one line why it did not start); none
// sends them to standard error again.
#include <string>
void CVLog_setEchoSink(void (*sink)(const std::string& line));

// Copies text into a log-safe form: control characters and backslashes are
// escaped so client text cannot forge lines, and text longer than
// CVLOG_TEXT_MAX bytes is cut there and ends in "...". A none text gives "".
constexpr size_t CVLOG_TEXT_MAX = 1024;
std::string CVLog_escape(const char* text);
std::string CVLog_escape(const char* text, size_t n);

// The client the calling thread serves (its address), or none when it
// serves none: error lines of the thread count against that client's share.
void CVLog_setClient(const char* client);
// The client the thread serves while it lives; the one before is restored.
struct CVLogClient {
    explicit CVLogClient(const char* client);
    ~CVLogClient();
    CVLogClient(const CVLogClient&) = delete;
    CVLogClient& operator=(const CVLogClient&) = delete;

private:
    std::string before_;
    bool had_;
};
// Error lines one client may have written one by one per window (message
// lines: ten times as many); the clients followed; the lines of all clients
// a second (the lines of clients beyond those followed count only against
// this one); the distinct error messages held across clients, and how many
// of them one client may begin a window.
enum {
    CVLOG_CLIENT_BURST = 20,
    CVLOG_CLIENT_MESSAGE_FACTOR = 10,
    CVLOG_CLIENT_WINDOW_MS = 60000,
    CVLOG_CLIENTS = 1024,
    CVLOG_CLIENT_LINES_PER_SECOND = 500,
    CVLOG_HELD_MESSAGES = 256,
    CVLOG_CLIENT_HELD_KINDS = 8,
};
// burst 0 or less writes every line.
void CVLog_setClientLimits(int burst, int windowMs);
// Free room (bytes) the log leaves on its volume, CVVOLUME_LOG_RESERVE until
// set; 0 writes until it is full. The W3C log keeps the same.
void CVLog_setReserve(unsigned long long bytes);
unsigned long long CVLog_reserve();
// 1 while the log is stopped for want of room.
int CVLog_paused();

