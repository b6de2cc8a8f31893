/*
 * Wraps the service manager's calls for the status, start and stop of one service by name on a
 * machine. Each call builds an Opened, which opens the manager and then the service and closes
 * both in reverse order when it goes out of scope, so no handle outlives the call. Failures come
 * back as the manager's last error number, or as an empty status text.
 */
#include "ServiceControl.h"

#include <algorithm>
#include <memory>

#include "ServiceManager.h"

namespace ServiceControl {

namespace {

struct CloseManager {
    void operator()(ServiceManager* m) const { ServiceManager_close(m); }
};
struct CloseService {
    void operator()(ServiceHandle* s) const { ServiceManager_closeService(s); }
};

// The manager and the service, both closed when it goes; svc is none (and
// error set) when either cannot be opened.
struct Opened {
    std::unique_ptr<ServiceManager, CloseManager> mgr;
    std::unique_ptr<ServiceHandle, CloseService> svc;
    int error = 0;

    // mgr is declared before svc, so it is opened first and closed last; the service is tried only
    // when the manager opened.
    Opened(const std::string& machine, const std::string& service)
        : mgr(ServiceManager_open(machine.c_str())),
          svc(mgr ? ServiceManager_openService(mgr.get(), service.c_str()) : nullptr) {
        // The error is read here, before any other manager call runs.
        if (!svc) error = ServiceManager_lastError();
    }
};

}  // namespace

std::string ServiceStatus(const std::string& machine, const std::string& service) {
    Opened o(machine, service);
    ::ServiceStatus st;
    // A failed query also gives the empty text, the same as an unreachable service.
    if (!o.svc || !ServiceManager_queryStatus(o.svc.get(), &st)) return {};
    switch (st.currentState) {
        case SERVICE_STOPPED: return "Stopped";
        case SERVICE_START_PENDING: return "Starting";
        case SERVICE_STOP_PENDING: return "Stopping";
        case SERVICE_RUNNING: return "Started";
        case SERVICE_CONTINUE_PENDING: return "Coninue Pending";
        case SERVICE_PAUSE_PENDING: return "Pause Pending";
        case SERVICE_PAUSED: return "Paused";
        default: return {};
    }
}

int ServiceStart(const std::string& machine, const std::string& service, const std::string& passphrase) {
    Opened o(machine, service);
    if (!o.svc) return o.error;
    // Example: passphrase "abc" gives the single argument "-passphrase abc" and a count of 1; an
    // empty passphrase gives a count of 0.
    std::string arg = passphrase.empty() ? std::string() : "-passphrase " + passphrase;
    const char* argv[] = {arg.c_str()};
    int ok = ServiceManager_startService(o.svc.get(), arg.empty() ? 0 : 1, argv);
    // The error number is taken before the argument is blanked, right after the start call.
    int error = ok ? 0 : ServiceManager_lastError();
    // The argument held the pass phrase.
    std::fill(arg.begin(), arg.end(), '\0');
    return error;
}

int ServiceStop(const std::string& machine, const std::string& service) {
    Opened o(machine, service);
    if (!o.svc) return o.error;
    ::ServiceStatus st;
    return ServiceManager_controlService(o.svc.get(), SERVICE_CONTROL_STOP, &st) ? 0 : ServiceManager_lastError();
}

std::string ErrorText(int code) { return ServiceManager_errorText(code); }

}  // namespace ServiceControl
