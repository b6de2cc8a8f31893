// Why an instance's service stopped while it was starting: the engine writes
// the reason to the instance's activity log, or to its event log when it
// stopped before that log was open. A start marks where both logs end, and
// after a failed start the lines written since are read for the reason.
#pragma once
#include <cstdint>
#include <string>

struct ServiceStartMark {
    std::string activityLog;
    std::uintmax_t activitySize = 0;
    std::uintmax_t eventSize = 0;
};

// Where the instance's activity log (its path) and the engine's event log
// end now; taken before the start.
ServiceStartMark ServiceStartLog_mark(const std::string& activityLog);

// The first error line written to the activity log since the mark, without
// its code and time; else the last error the engine reported to the event
// log since; "" when there is none. A log emptied by the start is read from
// its beginning.
std::string ServiceStartLog_reason(const ServiceStartMark& mark);
