// The system event log: each event goes to syslog (ident = the source) and is
// also appended as one line to $VL_ROOT/eventlog/<source>.log, so events can
// be read where no syslog daemon runs.
#pragma once
#include <cstddef>
#include <string>

// Event types, numbered as the callers pass them.
enum {
    EVENTLOG_ERROR = 1,
    EVENTLOG_WARNING = 2,
    EVENTLOG_INFORMATION = 4,
    EVENTLOG_AUDIT_SUCCESS = 8,
    EVENTLOG_AUDIT_FAILURE = 16
};

// Writes one event. A none or empty source is reported as "Corvane". Never
// fails the caller: returns 1 when the file line was written, 0 otherwise
// (syslog is best effort either way).
int EventLog_report(const char* source, int type, int eventId, const char* text);

// The system's message text for an error number.
std::string EventLog_systemText(int code);

// The word written for an event type ("ERROR", "INFORMATION", ...).
const char* EventLog_typeName(int type);

// The file that holds the events of a source.
std::string EventLog_filePath(const char* source);

// Escaping of texts that must stay on one line.
enum EventLogEscape {
    EVENTLOG_ESCAPE_LINE,  // control characters but TAB; backslashes kept
    EVENTLOG_ESCAPE_ALL    // every control character and the backslash
};
// CR, LF and TAB become \r \n \t, other control characters (and DEL) \xNN.
// Bytes of 128 and more pass unchanged.
std::string EventLog_escape(const char* text, size_t n, EventLogEscape mode);
