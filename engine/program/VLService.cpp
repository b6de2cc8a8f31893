/*
 * Front end of the program as a service: service_command runs one management command, runs the
 * engine in the console, or hands the process to the manager's dispatcher, which calls
 * service_main. service_main registers service_ctrl_handler and brackets server_specific with
 * START_PENDING and a STOPPED carrying the run's exit code. g_status and its handle are shared by
 * the control handler and by set_service_status, reached through update_progress, and change only
 * under g_statusMutex. In console mode nothing goes to the manager; logged errors collect in
 * g_startErrors and tell_start_failure prints the reason from them.
 */
#include "VLService.h"

#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CVApp.h"
#include "CVLog.h"
#include "ConsoleControl.h"
#include "ServiceManager.h"
#include "ServiceWait.h"
#include "VLGlobal.h"
#include "VLProcess.h"
#include "VLServer.h"

// Holds up to 256 characters plus the terminator; set_name truncates longer names, and -name or
// the manager's first argument replaces the default.
char service_name[257] = "VL";
// Counts pending-state checkpoints for the whole process; it is never reset, only replaced by 0 in
// the sent record at RUNNING or STOPPED.
uint32_t checkpoint_counter = 1;

namespace {

// How long "start" waits for a service that keeps reporting START_PENDING.
constexpr int START_WAIT_SECONDS = 60;
// How long "stop" waits for a service that keeps reporting STOP_PENDING.
constexpr int STOP_WAIT_SECONDS = 60;
// How many one-second polls "delete" allows a stopping service.
constexpr int DELETE_STOP_POLLS = 10;

// The status record reported to the manager, and its handle.
std::mutex g_statusMutex;
// The last status record; it is only changed while g_statusMutex is held.
ServiceStatus g_status;
// Null until service_main registers the handler; while it is null, statuses are stored but not
// sent.
ServiceStatusHandle* g_statusHandle = nullptr;
// The engine run's result in service mode, returned as the exit code.
int g_runResult = 0;
// A console run's error lines until it runs: the reason a start fails.
std::mutex g_startErrorsMutex;
// Filled by the log echo sink in console mode and emptied by tell_start_failure.
std::vector<std::string> g_startErrors;

// Falls back to "vl" when the application has no name or an empty one.
const char* event_source() {
    const char* name = CVApp_name(vl_app);
    return name && *name ? name : "vl";
}

void event_error(const char* text, int code) { report_event(event_source(), text, code, EVENT_TYPE_ERROR); }
void event_info(const char* text) { report_event(event_source(), text, 0, EVENT_TYPE_INFORMATION); }

// snprintf bounds the copy: a 300-character name keeps its first 256.
void set_name(const char* name) { snprintf(service_name, sizeof service_name, "%s", name); }

void keep_start_error(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_startErrorsMutex);
    g_startErrors.push_back(line);
}

void sleep_seconds(int n) { std::this_thread::sleep_for(std::chrono::seconds(n)); }

// "Press any key" only when a person can press one: the management console
// runs these commands without a terminal and must not hang on them.
void wait_for_key() {
    // A redirected or absent stdin returns at once, so scripted runs do not block here.
    if (!isatty(STDIN_FILENO)) return;
    printf("Press any key to continue\n");
    fflush(stdout);
    termios saved;
    // The terminal is switched only when its settings could be read, and is put back after the
    // read.
    bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        termios t = saved;
        // Non-canonical, no echo, VMIN 1 and VTIME 0: read returns after a single key, without
        // Enter.
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    char c;
    // The result is ignored: a key, end of input or an error all let the command go on.
    ssize_t n = read(STDIN_FILENO, &c, 1);
    (void)n;
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

// Stores and reports one status; the caller holds g_statusMutex.
void report_status_locked(int state, int exitCode, int waitHint) {
    g_status.serviceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.currentState = static_cast<uint32_t>(state);
    // A starting service accepts no control; every other state accepts stop.
    g_status.controlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    // A failed run must not read as a clean stop: its code travels as a
    // service-specific exit code.
    g_status.win32ExitCode = exitCode ? ERROR_SERVICE_SPECIFIC_ERROR : 0;
    // Example: a run returning 3 reports ERROR_SERVICE_SPECIFIC_ERROR with 3 as its own code; 0
    // reports 0 in both fields.
    g_status.serviceSpecificExitCode = static_cast<uint32_t>(exitCode);
    g_status.waitHint = static_cast<uint32_t>(waitHint);
    // Error echoing ends once the service runs.
    if (state == SERVICE_RUNNING) CVLog_setEchoErrors(0);
    // Pending states carry a rising checkpoint, so three START_PENDING reports send 1, 2 and 3;
    // RUNNING and STOPPED send 0 and leave the counter untouched.
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
        g_status.checkPoint = 0;
    else
        g_status.checkPoint = checkpoint_counter++;
    // Before the handler is registered there is nothing to report to.
    if (!g_statusHandle) return;
    // A failed send is logged with the manager's error, while the stored record keeps the new
    // state.
    if (!ServiceManager_setStatus(g_statusHandle, &g_status))
        event_error("Call to SetServiceStatus failed", ServiceManager_lastError());
}

// The destructor closes the service and the manager on every return of a function holding a
// session, early or not.
struct ManagerSession {
    ServiceManager* mgr = nullptr;
    ServiceHandle* svc = nullptr;
    ~ManagerSession() {
        ServiceManager_closeService(svc);
        ServiceManager_close(mgr);
    }
};

// Opens the manager and the named service, reporting failures with the
// given texts.
bool open_service(ManagerSession* s, const char* openFailure) {
    s->mgr = ServiceManager_open(nullptr);
    if (!s->mgr) {
        event_error("Unable to open service control manager", ServiceManager_lastError());
        return false;
    }
    s->svc = ServiceManager_openService(s->mgr, service_name);
    if (!s->svc) {
        event_error(openFailure, ServiceManager_lastError());
        return false;
    }
    return true;
}

// Returns 0 in place of a state when the status query fails.
uint32_t current_state(ServiceHandle* svc) {
    ServiceStatus st;
    return ServiceManager_queryStatus(svc, &st) ? st.currentState : 0;
}

// create_service returns 0 on success, -1 for local failures, or the manager's error code, so
// ERROR_SERVICE_EXISTS can be told apart.
int command_create() {
    int r = create_service();
    if (r == 0) {
        printf("Service %s was created successfully\n\n", service_name);
        return 0;
    }
    // The management console creates over an existing service: that one is
    // stopped when it runs, deleted and created again, silently when that
    // works. A delete that fails (a service that does not stop) says so.
    if (r == ERROR_SERVICE_EXISTS && delete_service() && create_service() == 0) return 0;
    printf("Service %s was NOT created. See Event Viewer.\n\n", service_name);
    wait_for_key();
    return 1;
}

int command_remove() {
    printf("Are you sure you want to remove the '%s' service? Type (Y)es or (N)o, then [enter].\n", service_name);
    fflush(stdout);
    int answer = getchar();
    // Only y or Y goes on; any other first character declines and returns 0, while end of input
    // returns 1.
    if (answer != 'y' && answer != 'Y') return answer == EOF ? 1 : 0;
    int ok = delete_service();
    if (ok)
        printf("Service %s was removed successfully.\n", service_name);
    else
        printf("Service %s was NOT removed. See Event Viewer.\n\n", service_name);
    wait_for_key();
    return ok ? 0 : 1;
}

int command_delete() {
    int ok = delete_service();
    if (ok)
        printf("Service %s was deleted successfully.\n", service_name);
    else
        printf("Service %s was NOT deleted. See Event Viewer.\n\n", service_name);
    return ok ? 0 : 1;
}

int command_start() {
    int ok = start_service();
    if (ok)
        printf("Service %s was started successfully.\n", service_name);
    else
        printf("Service %s was NOT started. See Event Viewer.\n\n", service_name);
    return ok ? 0 : 1;
}

int command_stop() {
    int ok = stop_service();
    if (ok)
        printf("Service %s was stopped successfully.\n", service_name);
    else
        printf("Service %s was NOT stopped. See Event Viewer.\n\n", service_name);
    return ok ? 0 : 1;
}

}  // namespace

// Applies -name first so every command and the service run use it, and -help takes precedence over
// -service. The command word is matched ignoring case, with "install" meaning create; without
// -service the process starts the dispatcher.
int service_command(int argc, char** argv) {
    if (const char* name = CVApp_option(vl_app, "name")) set_name(name);
    if (CVApp_option(vl_app, "help")) {
        print_help();
        return 0;
    }
    if (const char* word = CVApp_option(vl_app, "service")) {
        int code = 0;
        if (strcasecmp(word, "create") == 0 || strcasecmp(word, "install") == 0) {
            code = command_create();
        } else if (strcasecmp(word, "remove") == 0) {
            code = command_remove();
        } else if (strcasecmp(word, "delete") == 0) {
            code = command_delete();
        } else if (strcasecmp(word, "start") == 0) {
            code = command_start();
        } else if (strcasecmp(word, "stop") == 0) {
            code = command_stop();
        } else if (strcasecmp(word, "console") == 0) {
            // Console run: console_mode keeps status reports away from the manager, and error
            // lines are echoed into g_startErrors until the engine reports RUNNING.
            console_mode = 1;
            CVApp_setInstance(vl_app, service_name);
            CVLog_setEchoSink(keep_start_error);
            CVLog_setEchoErrors(1);
            return server_specific(argc, argv);
        }
        fflush(stdout);
        return code;
    }

    // Null-terminated table of one service; service_main stores its result in g_runResult, which
    // is read once the dispatcher returns.
    ServiceTableEntry table[] = {{service_name, service_main}, {nullptr, nullptr}};
    int code;
    if (ServiceManager_startDispatcher(table)) {
        code = g_runResult;
    } else {
        int error = ServiceManager_lastError();
        event_error("ERROR: Failed to StartServiceCtrlDispatcher", error);
        // Run by hand with no command, or one it does not know: say what it
        // takes instead of ending silently.
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            fprintf(stderr, "%s: not started by the service manager; see %s -help for the commands.\n", event_source(),
                    event_source());
        code = 1;
    }
    console_mode = 0;
    return code;
}

// Defaults apply when -disp_name or -desc are absent. Returns 0, -1 when the executable path or
// the manager cannot be had, or the manager's error from creation.
int create_service() {
    const char* displayName = CVApp_option(vl_app, "disp_name");
    const char* description = CVApp_option(vl_app, "desc");
    if (!displayName) displayName = "Veltra";
    if (!description) description = "LT application firewall";

    char path[513];
    // readlink does not terminate the string; a result of 512 may be truncated and is refused, and
    // anything shorter is terminated below.
    ssize_t n = readlink("/proc/self/exe", path, 512);
    if (n <= 0 || n >= 512) {
        // errno is only meaningful when readlink failed; an empty or too long path reports 0.
        event_error("Unable to GetModuleFileName", n < 0 ? errno : 0);
        return -1;
    }
    path[n] = '\0';

    ServiceManager* mgr = ServiceManager_open(nullptr);
    if (!mgr) {
        event_error("Unable to open service control manager", ServiceManager_lastError());
        return -1;
    }
    // Registered as demand-start under the program's own path.
    ServiceHandle* svc = ServiceManager_createService(mgr, service_name, displayName, path, SERVICE_DEMAND_START);
    if (!svc) {
        int code = ServiceManager_lastError();
        event_error("Cannot create service", code);
        ServiceManager_close(mgr);
        return code;
    }
    event_info("Successfully created service");
    ServiceManager_setDescription(svc, description);
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    return 0;
}

// Sends stop; when the service accepts it, waits one second, then polls once a second up to 10
// times while it is STOP_PENDING, about 11 seconds at most. A refused stop goes straight to the
// status check. Only a STOPPED service is deleted; returns 1 on success and 0 after logging any
// failure.
int delete_service() {
    ManagerSession s;
    if (!open_service(&s, "Cannot open named service for deletion")) return 0;

    ServiceStatus st;
    if (ServiceManager_controlService(s.svc, SERVICE_CONTROL_STOP, &st)) {
        printf("Stopping service %s", service_name);
        fflush(stdout);
        sleep_seconds(1);
        for (int i = 0; i < DELETE_STOP_POLLS && current_state(s.svc) == SERVICE_STOP_PENDING; ++i) {
            printf(".");
            fflush(stdout);
            sleep_seconds(1);
        }
    }
    // The query reuses st; only its current state decides what follows.
    if (!ServiceManager_queryStatus(s.svc, &st)) {
        event_error("Cannot open named service for deletion", ServiceManager_lastError());
        return 0;
    }
    if (st.currentState != SERVICE_STOPPED) {
        event_error("Failed to stop service.", 0);
        return 0;
    }
    if (!ServiceManager_deleteService(s.svc)) {
        event_error("Cannot delete service", ServiceManager_lastError());
        return 0;
    }
    event_info("Deleted service");
    return 1;
}

int start_service() {
    ManagerSession s;
    if (!open_service(&s, "Unable to open service")) return 0;
    const char* args[] = {service_name};
    ServiceStartOutcome o;
    // One start argument, the service name, with START_WAIT_SECONDS as the wait; o tells whether
    // the manager accepted the start and carries the last status and a reason text.
    int waited = ServiceWait_start(s.svc, 1, args, START_WAIT_SECONDS, &o);
    if (!waited)
        event_error(o.accepted ? "Unable to query service status" : "Unable to start service",
                    ServiceManager_lastError());
    // An accepted start is not yet a service that runs: the engine may still
    // stop (its port taken) and says why on its output, shown here first.
    if (waited && o.status.currentState == SERVICE_RUNNING) return 1;
    // The outcome's reason is the default text for a start that ended without running.
    std::string why = o.reason;
    // A service still pending after the wait gets a timeout reason instead, e.g. with the default
    // names "vl: VL did not finish starting within 60 seconds".
    if (waited && o.status.currentState == SERVICE_START_PENDING)
        why = std::string(event_source()) + ": " + service_name + " did not finish starting within " +
              std::to_string(START_WAIT_SECONDS) + " seconds";
    // The event log entry is written only when a status was obtained; an empty reason reads "it
    // stopped".
    if (waited) event_error(("Service did not start: " + (why.empty() ? "it stopped" : why)).c_str(), 0);
    // The reason also goes to stderr, for whoever ran the command.
    if (!why.empty()) fprintf(stderr, "%s\n", why.c_str());
    return 0;
}

int stop_service() {
    ManagerSession s;
    if (!open_service(&s, "Unable to open service")) return 0;
    ServiceStatus st;
    if (!ServiceManager_controlService(s.svc, SERVICE_CONTROL_STOP, &st)) {
        event_error("Unable to stop service", ServiceManager_lastError());
        return 0;
    }
    printf("Stopping service %s", service_name);
    fflush(stdout);
    sleep_seconds(1);
    // The first check comes one second after the stop, and the loop allows up to 59 more
    // one-second polls, about 60 seconds in all. Any other state at the end, a failed query
    // included, counts as not stopped.
    uint32_t state = current_state(s.svc);
    for (int waited = 1; state == SERVICE_STOP_PENDING && waited < STOP_WAIT_SECONDS; ++waited) {
        printf(".");
        fflush(stdout);
        sleep_seconds(1);
        state = current_state(s.svc);
    }
    if (state == SERVICE_STOPPED) {
        printf("\n%s stopped.\n", service_name);
        return 1;
    }
    printf("\n%s failed to stop.\n", service_name);
    return 0;
}

// Entry point the dispatcher calls; the manager's first argument, when present, names the service.
// A registration failure returns before any status is sent. The handle is stored under the lock
// because the control handler reads it, and the run's result goes into g_runResult and into the
// final STOPPED.
void service_main(int argc, char** argv) {
    if (argc > 0 && argv[0]) set_name(argv[0]);
    CVApp_setInstance(vl_app, service_name);
    ServiceStatusHandle* handle = ServiceManager_registerHandler(service_name, service_ctrl_handler);
    if (!handle) {
        event_error("Cannot register control handler", ServiceManager_lastError());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_statusHandle = handle;
    }
    // Until it runs, the reason a start fails goes to the service's output
    // too, where the one who started it is shown it.
    CVLog_setEchoErrors(1);
    set_service_status(SERVICE_START_PENDING, 0, 1000);
    g_runResult = server_specific(argc, argv);
    CVLog_setEchoErrors(0);
    set_service_status(SERVICE_STOPPED, g_runResult, 0);
    char text[300];
    // %.*s caps the name at 227 characters, so with the 25 characters of text it stays inside the
    // buffer.
    snprintf(text, sizeof text, "%.*s service has been stopped", 227, service_name);
    event_info(text);
}

// Console runs ignore manager controls. Stop and shutdown mark STOP_PENDING unless the service is
// already STOPPED, then ask the engine to stop.
void service_ctrl_handler(uint32_t control) {
    if (console_mode) return;
    // A stop racing the end of the run must neither turn a final STOPPED
    // back into STOP_PENDING nor wipe the run's exit code: STOPPED is only
    // ever sent again as it stands.
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        {
            std::lock_guard<std::mutex> lock(g_statusMutex);
            if (g_status.currentState != SERVICE_STOPPED) report_status_locked(SERVICE_STOP_PENDING, 0, 0);
        }
        VLGlobal_shutdown(vl_global);
    }
    // Every control, INTERROGATE included, is answered with the current state.
    std::lock_guard<std::mutex> lock(g_statusMutex);
    if (g_status.currentState == SERVICE_STOPPED) {
        if (g_statusHandle && !ServiceManager_setStatus(g_statusHandle, &g_status))
            event_error("Call to SetServiceStatus failed", ServiceManager_lastError());
        return;
    }
    // Other states are sent again with exit code 0 and hint 0, so a pending state gets a fresh
    // checkpoint on each answer.
    report_status_locked(static_cast<int>(g_status.currentState), 0, 0);
}

void set_service_status(int state, int exitCode, int waitHint) {
    // Nothing is sent in console mode; only the end of error echoing at RUNNING is kept, as
    // report_status_locked does.
    if (console_mode) {
        if (state == SERVICE_RUNNING) CVLog_setEchoErrors(0);
        return;
    }
    std::lock_guard<std::mutex> lock(g_statusMutex);
    report_status_locked(state, exitCode, waitHint);
}

// Called when a console start fails. Echoing stops first, so no more lines are collected; the
// reason is built from the collected lines, which are then cleared, and nothing is printed when it
// is empty.
void tell_start_failure() {
    if (!console_mode) return;
    CVLog_setEchoErrors(0);
    std::string why;
    {
        std::lock_guard<std::mutex> lock(g_startErrorsMutex);
        why = ServiceWait_startReason(g_startErrors);
        g_startErrors.clear();
    }
    if (why.empty()) return;
    fprintf(stderr, "%s\n", why.c_str());
    fflush(stderr);
}

// The same test console_ctrl_handler makes before acting.
int service_mode_ignores_event(int event) {
    return !console_mode && (event == CTRL_LOGOFF_EVENT || event == CTRL_CLOSE_EVENT);
}

void print_help() {
    printf("Veltra Command-line Help\n\n");
    printf("vl [-help] [-service command] [-name service_name] [-desc description]\n");
    printf("   [-disp_name display_name] [-path directory] [-passphrase text]\n\n");
    printf("  -help                    Display this message.\n");
    printf("  -service command         Execute the service command specified by command;\n");
    printf("                           command may be \"create\", \"delete\", \"start\",\n");
    printf("                           \"stop\", or \"console\" (run the engine here until\n");
    printf("                           Ctrl+C).\n");
    printf("  -name service_name       Identifies the name of the service; default is \"VL\".\n");
    printf("  -desc description        Identifies the description of the service.\n");
    printf("  -disp_name display_name  Identifies the display name of the service; default\n");
    printf("                           is \"Veltra\".\n");
    printf("  -path directory          The program directory, where the learned data\n");
    printf("                           (sbm/) is kept; default is the install folder.\n");
    printf("  -passphrase text         The pass phrase of the SSL key, with \"console\".\n");
    printf("\n");
    printf("Examples:\n");
    printf("  vl -service create -name VL2 -disp_name VLServer2 -desc \"Second Server\"\n");
    printf("  vl -service start -name VL2\n");
    printf("  vl -service stop -name VL2\n");
    printf("  vl -service console -name VL2 -path /var/lib/vl/VL2\n");
    fflush(stdout);
}
