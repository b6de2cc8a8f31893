// vlsc: query, start, stop and list services of the service manager.
//   vlsc query NAME          prints the state word
//   vlsc start NAME [ARG...] starts and waits until it has started
//   vlsc stop NAME           stops and waits until it has stopped
//   vlsc list                one line per service: name, state, display name
//   vlsc config NAME [start=auto|demand|disabled]
//                            prints the configuration, or sets the start type
//   vlsc delete NAME         deletes a stopped service
// Exit status: 0 success, 1 no such service, 2 bad usage, 3 any other failure.
// Honours VL_ROOT.
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "ServiceManager.h"
#include "ServiceWait.h"

namespace {

// How long start and stop wait for the service to leave its pending state. After that they report
// the state and return 3.
constexpr int WAIT_SECONDS = 60;

int usage() {
    fprintf(stderr,
            "usage: vlsc query NAME\n"
            "       vlsc start NAME [ARG...]\n"
            "       vlsc stop NAME\n"
            "       vlsc list\n"
            "       vlsc config NAME [start=auto|demand|disabled]\n"
            "       vlsc delete NAME\n");
    return 2;
}

// Reads the last error first, before any other call can replace it, and prints "vlsc: what [name]:
// text (code)". Returns 1 only for a service that does not exist, and 3 for anything else.
int report_error(const char* what, const char* name) {
    int code = ServiceManager_lastError();
    fprintf(stderr, "vlsc: %s%s%s: %s (%d)\n", what, name ? " " : "", name ? name : "",
            ServiceManager_errorText(code).c_str(), code);
    return code == ERROR_SERVICE_DOES_NOT_EXIST ? 1 : 3;
}

// The state word alone, unless the service is stopped with a nonzero exit code. In that case it
// adds "(exit code N: reason)", with the reason's final period removed. The service-specific code
// is appended when the exit code says service-specific or that code is nonzero.
std::string describe(const ServiceStatus& s) {
    std::string text = ServiceManager_stateName(s.currentState);
    if (s.currentState == SERVICE_STOPPED && s.win32ExitCode != 0) {
        std::string reason = ServiceManager_errorText(static_cast<int>(s.win32ExitCode));
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        text += " (exit code " + std::to_string(s.win32ExitCode) + ": " + reason;
        if (s.win32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR || s.serviceSpecificExitCode != 0)
            text += "; service-specific exit code " + std::to_string(s.serviceSpecificExitCode);
        text += ")";
    }
    return text;
}

// Closes the service handle before the manager, the reverse of the order they are opened in, on
// every return path.
struct Session {
    ServiceManager* mgr = nullptr;
    ServiceHandle* svc = nullptr;
    ~Session() {
        ServiceManager_closeService(svc);
        ServiceManager_close(mgr);
    }
};

// Returns 0 once both are open, otherwise the exit status from report_error. That lets callers
// write "if (int rc = open_service(...)) return rc".
int open_service(Session* s, const char* name) {
    s->mgr = ServiceManager_open(nullptr);
    if (!s->mgr) return report_error("cannot open the service manager", nullptr);
    s->svc = ServiceManager_openService(s->mgr, name);
    if (!s->svc) return report_error("cannot open", name);
    return 0;
}

int cmd_query(const char* name) {
    Session s;
    if (int rc = open_service(&s, name)) return rc;
    ServiceStatus st;
    if (!ServiceManager_queryStatus(s.svc, &st)) return report_error("cannot query", name);
    printf("%s\n", ServiceManager_stateName(st.currentState));
    return 0;
}

void print_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) fprintf(stderr, "%s\n", line.c_str());
}

int cmd_start(const char* name, int argc, char** argv) {
    Session s;
    if (int rc = open_service(&s, name)) return rc;
    ServiceStartOutcome o;
    // o.accepted tells whether the start request itself was accepted. A failure after acceptance
    // is therefore reported as a query failure, and the program's captured output goes to stderr
    // after the error.
    if (!ServiceWait_start(s.svc, argc, argv, WAIT_SECONDS, &o)) {
        int rc = report_error(o.accepted ? "cannot query" : "cannot start", name);
        print_lines(o.output);
        return rc;
    }
    const ServiceStatus& st = o.status;
    // A start that ended stopped says why before the state and its codes;
    // everything the program wrote follows.
    if (!o.reason.empty()) {
        fprintf(stderr, "%s\n", o.reason.c_str());
        fflush(stderr);
    }
    printf("%s: %s\n", name, describe(st).c_str());
    fflush(stdout);
    // A state still START_PENDING means the wait ran out. Only RUNNING yields exit status 0.
    if (st.currentState == SERVICE_START_PENDING)
        fprintf(stderr, "vlsc: %s did not finish starting within %d seconds\n", name, WAIT_SECONDS);
    print_lines(o.output);
    return st.currentState == SERVICE_RUNNING ? 0 : 3;
}

int cmd_stop(const char* name) {
    Session s;
    if (int rc = open_service(&s, name)) return rc;
    ServiceStatus st;
    if (!ServiceManager_controlService(s.svc, SERVICE_CONTROL_STOP, &st)) {
        int code = ServiceManager_lastError();
        // Already stopped, or already stopping: wait for the end all the same.
        bool stopping = code == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && ServiceManager_queryStatus(s.svc, &st) &&
                        st.currentState == SERVICE_STOP_PENDING;
        // "Not active" (already stopped) and a service found in STOP_PENDING both go on to the
        // wait. Any other refusal ends the command here.
        if (code != ERROR_SERVICE_NOT_ACTIVE && !stopping) return report_error("cannot stop", name);
    }
    // The wait continues while the state is anything but STOPPED, so it also covers a service that
    // is still running.
    auto running = [](uint32_t state) { return state != SERVICE_STOPPED; };
    if (!ServiceWait_while(s.svc, running, WAIT_SECONDS, &st)) return report_error("cannot query", name);
    printf("%s: %s\n", name, describe(st).c_str());
    if (st.currentState != SERVICE_STOPPED)
        fprintf(stderr, "vlsc: %s did not stop within %d seconds\n", name, WAIT_SECONDS);
    return st.currentState == SERVICE_STOPPED ? 0 : 3;
}

// Indexed by start type minus SERVICE_AUTO_START. Both the loop and the lookup in cmd_config rely
// on auto, demand and disabled being consecutive values in this order.
const char* const START_TYPES[] = {"auto", "demand", "disabled"};

int cmd_config(const char* name, const char* change) {
    Session s;
    if (int rc = open_service(&s, name)) return rc;
    if (change) {
        // Only the exact words "start=auto", "start=demand" or "start=disabled" match;
        // "start=Auto" is a usage error. The service is opened first, so a missing service still
        // yields 1 rather than 2.
        for (uint32_t t = SERVICE_AUTO_START; t <= SERVICE_DISABLED; ++t) {
            if (strcmp(change, ("start=" + std::string(START_TYPES[t - SERVICE_AUTO_START])).c_str()) != 0) continue;
            return ServiceManager_setStartType(s.svc, t) ? 0 : report_error("cannot change", name);
        }
        return usage();
    }
    ServiceConfig c;
    if (!ServiceManager_queryConfig(s.svc, &c)) return report_error("cannot query", name);
    // A start type outside the three known ones prints as "unknown".
    const char* start = c.startType >= SERVICE_AUTO_START && c.startType <= SERVICE_DISABLED
                            ? START_TYPES[c.startType - SERVICE_AUTO_START]
                            : "unknown";
    printf("display_name=%s\ndescription=%s\nprogram=%s\nstart=%s\n", c.displayName.c_str(), c.description.c_str(),
           c.programPath.c_str(), start);
    return 0;
}

int cmd_delete(const char* name) {
    Session s;
    if (int rc = open_service(&s, name)) return rc;
    return ServiceManager_deleteService(s.svc) ? 0 : report_error("cannot delete", name);
}

// Opens one handle per listed name instead of using a Session. A service whose status cannot be
// read is shown with the state UNKNOWN.
int cmd_list() {
    ServiceManager* mgr = ServiceManager_open(nullptr);
    if (!mgr) return report_error("cannot open the service manager", nullptr);
    std::vector<std::string> names;
    if (!ServiceManager_list(mgr, &names)) {
        ServiceManager_close(mgr);
        return report_error("cannot list the services", nullptr);
    }
    for (const auto& name : names) {
        ServiceHandle* svc = ServiceManager_openService(mgr, name.c_str());
        if (!svc) continue;  // deleted meanwhile
        ServiceStatus st;
        ServiceConfig config;
        const char* state = ServiceManager_queryStatus(svc, &st) ? ServiceManager_stateName(st.currentState) : "UNKNOWN";
        ServiceManager_queryConfig(svc, &config);
        printf("%s\t%s\t%s\n", name.c_str(), state, config.displayName.c_str());
        ServiceManager_closeService(svc);
    }
    ServiceManager_close(mgr);
    return 0;
}

}  // namespace

// list takes no NAME. start passes every argument after NAME through to the service. config
// accepts one optional change. Every other command needs exactly NAME.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const char* cmd = argv[1];
    if (strcmp(cmd, "list") == 0 && argc == 2) return cmd_list();
    if (argc < 3) return usage();
    const char* name = argv[2];
    if (strcmp(cmd, "query") == 0 && argc == 3) return cmd_query(name);
    if (strcmp(cmd, "start") == 0) return cmd_start(name, argc - 3, argv + 3);
    if (strcmp(cmd, "stop") == 0 && argc == 3) return cmd_stop(name);
    if (strcmp(cmd, "config") == 0 && argc <= 4) return cmd_config(name, argc == 4 ? argv[3] : nullptr);
    if (strcmp(cmd, "delete") == 0 && argc == 3) return cmd_delete(name);
    return usage();
}
