// Status, start and stop of an instance's service through the service
// manager of a machine ("" or none: the local one). Each call opens and
// closes the manager and the service; none of them shows anything.
#pragma once
#include <string>

namespace ServiceControl {

// "Stopped", "Starting", "Stopping", "Started", "Coninue Pending",
// "Pause Pending" or "Paused" by the service's state; empty when the
// manager or the service cannot be reached or queried, or for any other
// state.
std::string ServiceStatus(const std::string& machine, const std::string& service);

// Asks the manager to start the service: with no start argument when
// passphrase is empty, else with exactly one, "-passphrase " followed by
// the pass phrase (blanks kept). Arguments travel over the manager's pipe,
// never on a command line. Blocks until the started program has connected
// to the manager (at most about 30 seconds). 0 on success, else the
// manager's error number.
int ServiceStart(const std::string& machine, const std::string& service, const std::string& passphrase);

// Sends the stop control. 0 when it was delivered, else the manager's error
// number (ERROR_SERVICE_NOT_ACTIVE for a service that is not running).
int ServiceStop(const std::string& machine, const std::string& service);

// The manager's text for an error number.
std::string ErrorText(int code);

}  // namespace ServiceControl
