// Waiting for a service's state, and starting one to see what the start came
// to, with the reason a start that ended stopped gives: what the programs
// that start and stop services show.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ServiceManager.h"

// Polls the status every tenth of a second while keep(state) holds, at most
// waitSeconds; status holds the last state read. 0 when the status could not
// be read.
int ServiceWait_while(ServiceHandle* svc, const std::function<bool(uint32_t)>& keep, int waitSeconds,
                      ServiceStatus* status);

struct ServiceStartOutcome {
    bool accepted = false;  // the manager started the program
    ServiceStatus status;   // the state the service reached, when accepted
    // When the start was refused or the service ended STOPPED: the lines its
    // program wrote during the start, and why it did not start ("" when they
    // do not say).
    std::vector<std::string> output;
    std::string reason;
};

// Starts the service and waits while it is START_PENDING, at most
// waitSeconds. 0 with ServiceManager_lastError set when the start was refused
// (the program's output and reason are still filled) or the status could not
// be read afterwards.
int ServiceWait_start(ServiceHandle* svc, int argc, const char* const* argv, int waitSeconds,
                      ServiceStartOutcome* outcome);

// Why a program did not start, from the lines it wrote: the text of its first
// error line in the activity log's form ("CVERR-00001 20261215031623 - text",
// or OSERR-) without code and time, else its last line that is not empty (a
// program that stops before its log is open writes its reason last); "" for
// none.
std::string ServiceWait_startReason(const std::vector<std::string>& lines);
