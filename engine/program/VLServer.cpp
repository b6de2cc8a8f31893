/*
 * Runs the engine once, from start-up to shut-down, in server_specific's fixed order: options,
 * configuration with activity log and properties, control handler, alert and stats logs, optional
 * W3C log, HTTP_init and the SSL context. Then come the listeners, the housekeeping threads, the
 * console, the W3C writer, the mail sender and the accept threads. A failure before the listeners
 * ends the process through end_process with code 1 or 2. A listener or housekeeping failure
 * instead tears down in order and returns EXIT_NOT_SERVING. The file statics hold what has been
 * made so far, so both tear-down paths reach it.
 */
#include "VLServer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CVApp.h"
#include "CVLog.h"
#include "ConsoleControl.h"
#include "HTTP.h"
#include "HTTPAcceptThread.h"
#include "HTTPListener.h"
#include "HTTPSContext.h"
#include "ServiceManager.h"
#include "VLAlertLog.h"
#include "VLCleanupThread.h"
#include "VLConf.h"
#include "VLControlThread.h"
#include "VLGlobal.h"
#include "VLModules.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLService.h"
#include "VLStats.h"
#include "VLStatsLog.h"

static const char* MOD = "VL";

// Exit code of a run whose listeners or housekeeping threads failed: the
// engine never served, which must not look like a clean stop.
static const int EXIT_NOT_SERVING = 3;

// Each is set back to null once freed.
static VLConf* g_conf = nullptr;
static VLAlertLog* g_alertLog = nullptr;
static VLStatsLog* g_statsLog = nullptr;
static HTTPListener* g_consoleListener = nullptr;
static bool g_httpUp = false;  // HTTP_init succeeded and HTTP_fini has not run

// Ends a start-up that failed with its exit code. What started so far stops
// first: threads still running while exit() takes the statics down could end
// the process in std::terminate, and the reason must reach the activity log.
[[noreturn]] static void end_process(int code) {
    tell_start_failure();
    // HTTP_fini runs only from the point where server_specific set g_httpUp, just before
    // HTTP_init; clearing the flag first keeps it to one call.
    if (g_httpUp) {
        g_httpUp = false;
        HTTP_fini();
    }
    VLW3C_stop();
    // The alert dispatch stops before its log is deleted, as in finish.
    if (g_alertLog) {
        VLAlertLog_stopDispatch(g_alertLog);
        VLAlertLog_delete(g_alertLog);
        g_alertLog = nullptr;
    }
    VLStatsLog_delete(g_statsLog);
    g_statsLog = nullptr;
    // Both flushes come before exit so the failure reason is in the activity log file and on
    // stdout when the process ends.
    CVLog_flush();
    fflush(stdout);
    exit(code);
}

// Writes an error to the event log under the application name, with event code 0.
static void event(const char* text) { report_event(CVApp_name(vl_app), text, 0, EVENT_TYPE_ERROR); }

// A start-up failure that ends the process goes to the event log as well:
// the activity log may be a default file nobody looks at.
static void fatal(const std::string& text) {
    CVLog_error(MOD, "create_conf_log_prop", "%s", text.c_str());
    if (!VLProperties_syslogEnabled(vl_properties)) event(text.c_str());
}

// A start-up failure about the properties file, naming it: the reader's own
// line before it names it too.
static void fatal_file(const char* text, const char* file) { fatal(std::string(text) + ": '" + CVLog_escape(file) + "'"); }

// In console mode set_service_status sends nothing to the manager, so progress calls there only
// switch error echoing off at SERVICE_RUNNING.
void update_progress(int state, int exitCode, int waitHint) { set_service_status(state, exitCode, waitHint); }

// Returns 1 for every event, marking it handled. Each event other than the ignored log-off and
// close asks the engine to stop; repeats are absorbed because VLGlobal_shutdown acts only once.
int console_ctrl_handler(int eventType) {
    // A service must outlive the log-off of whoever happens to be at the console.
    if (!console_mode && (eventType == CTRL_LOGOFF_EVENT || eventType == CTRL_CLOSE_EVENT)) return 1;
    printf("In console control handler\n");
    fflush(stdout);
    VLGlobal_shutdown(vl_global);
    return 1;
}

int set_control_handler() {
    if (!ConsoleControl_install(console_ctrl_handler)) {
        CVLog_error(MOD, "set_control_handler", "Cound not set control handler");
        return 0;
    }
    return 1;
}

// Builds the configuration first, then the activity log from its level, file and truncate setting,
// then the properties file the configuration names. Each failure undoes what this function made
// and returns null; the returned conf becomes g_conf.
VLConf* create_conf_log_prop() {
    VLConf* conf = VLConf_new(nullptr);
    if (!conf) {
        event("conf creation failed");
        return nullptr;
    }
    activity_log_level = VLConf_log_level(conf);
    const char* logFile = VLConf_log_file(conf);
    int truncate = VLConf_truncate_log(conf);
    if (!CVLog_new(logFile, truncate)) {
        event("log creation failed");
        VLConf_delete(conf);
        return nullptr;
    }
    update_progress(SERVICE_START_PENDING, 0, 1000);
    if (vl_log_at(1)) CVLog_startupInfo();

    const char* propFile = VLConf_properties_file(conf);
    if (!propFile) {
        fatal("Unable to retrieve properties file name");
        VLConf_delete(conf);
        CVLog_delete();
        return nullptr;
    }
    VLProperties* props = VLProperties_new(propFile);
    if (!props) {
        fatal_file("VLProperties_new() failed", propFile);
        VLConf_delete(conf);
        CVLog_delete();
        return nullptr;
    }
    VLProperties_setConf(props, conf);
    if (!VLProperties_isComplete(props)) {
        fatal_file("Properties file is not complete", propFile);
        VLConf_delete(conf);
        CVLog_delete();
        VLProperties_delete(props);
        return nullptr;
    }
    // Published only after the completeness check, so a failed start never leaves half-read
    // properties in the global.
    vl_properties = props;
    update_progress(SERVICE_START_PENDING, 0, 1000);
    VLProperties_print(props);
    return conf;
}

// Creates, opens, sizes and binds one listener. Any failure deletes it, sets *failed and returns
// null; a null openErr skips the log line for an open failure, as for the console.
static HTTPListener* open_listener(int backlog, const char* address, int port, const char* openErr,
                                   const char* listenErr, int* failed) {
    *failed = 0;
    HTTPListener* l = HTTPListener_new();
    if (!l) {
        *failed = 1;
        return nullptr;
    }
    if (HTTPListener_open(l) != 0) {
        if (openErr) CVLog_error(MOD, "create_listeners", "%s", openErr);
        HTTPListener_delete(l);
        *failed = 1;
        return nullptr;
    }
    // In the test below the comma expression always yields false, so setPort runs but only the
    // address and listen steps can fail it.
    HTTPListener_setBacklog(l, backlog);
    // A listen address that does not parse must not widen to every address.
    if (HTTPListener_setIpAddress(l, address) != 0 || (HTTPListener_setPort(l, (uint16_t)port), false) ||
        HTTPListener_listen(l) != 0) {
        CVLog_error(MOD, "create_listeners", "%s", listenErr);
        HTTPListener_delete(l);
        *failed = 1;
        return nullptr;
    }
    return l;
}

// The plain HTTP listener is required, and so is the SSL one when SSL is enabled. The console
// listener is not: when it fails, g_consoleListener stays null and the run continues without it.
// Listeners already stored in vl_global when this returns 0 are left for the caller to close.
int create_listeners() {
    VLProperties* p = vl_properties;
    int failed = 0;
    HTTPListener* http = open_listener(VLProperties_maxListenQueue(p), VLProperties_listenIpAddress(p),
                                       VLProperties_listenPort(p), "open failed", "listen failed", &failed);
    if (!http) return 0;
    VLGlobal_setHttpListener(vl_global, http);

    if (VLProperties_adminConsoleEnabled(p)) {
        // A fixed backlog of 5 for the console, at the address VLAdmin_listenAddress may narrow to
        // loopback.
        g_consoleListener = open_listener(5, VLAdmin_listenAddress(), VLProperties_adminListenPort(p), nullptr,
                                          "remote admin listen(1) failed", &failed);
    }

    if (VLProperties_sslEnabled(p)) {
        HTTPSContext* ctx = VLProperties_sslContext(p);
        HTTPListener* ssl = open_listener(VLProperties_maxListenQueue(p), HTTPSContext_getListenIpAddress(ctx),
                                          HTTPSContext_getListenPort(ctx), "ssl open failed", "ssl listen failed",
                                          &failed);
        if (!ssl) return 0;
        VLGlobal_setSslListener(vl_global, ssl);
    }
    return 1;
}

// Stops what the run started, in the order the threads depend on each other.
struct RunState {
    // Each field is null until its object is made.
    HTTPAcceptThread* sslAccept = nullptr;
    HTTPAcceptThread* httpAccept = nullptr;
    VLControlThread* control = nullptr;
    VLCleanupThread* cleanup = nullptr;
};

static void stop_accept_threads(RunState& rs) {
    HTTPAcceptThread_stop(rs.sslAccept);
    HTTPAcceptThread_stop(rs.httpAccept);
}

// The control and cleanup threads are stopped and deleted first, the control thread holding
// g_alertLog; each pointer is nulled after its delete.
static void stop_housekeeping(RunState& rs) {
    VLControlThread_stop(rs.control);
    VLControlThread_delete(rs.control);
    rs.control = nullptr;
    VLCleanupThread_stop(rs.cleanup);
    VLCleanupThread_delete(rs.cleanup);
    rs.cleanup = nullptr;
    VLAdmin_stop();
    VLW3C_stop();
    // Alerts still queued for mail reach the sender before it stops.
    VLAlertLog_stopDispatch(g_alertLog);
    VLMail_stop();
}

// Frees what remains in order: SSL context and HTTP layer, then the alert dispatch and W3C writer,
// then the properties, the alert and stats logs, the activity log and last the configuration.
static void finish(int sslOn) {
    if (vl_log_at(3)) CVLog_msg(MOD, "server_specific", "Main process is shutting down");
    if (sslOn) HTTPSContext_freeContext(VLProperties_sslContext(vl_properties));
    g_httpUp = false;
    HTTP_fini();
    // The alert hand-offs read the properties: stop them first.
    VLAlertLog_stopDispatch(g_alertLog);
    VLW3C_stop();  // a run that never served still closes the file it opened
    VLProperties* props = vl_properties;
    // The global is cleared before the delete, so it never points at freed properties.
    vl_properties = nullptr;
    VLProperties_delete(props);
    VLAlertLog_delete(g_alertLog);
    g_alertLog = nullptr;
    VLStatsLog_delete(g_statsLog);
    g_statsLog = nullptr;
    // The activity log goes near the end so it is still there while the objects freed before it
    // are taken down.
    CVLog_delete();
    VLConf_delete(g_conf);
    g_conf = nullptr;
}

// Returns the run's exit code to service_main or the console command; a start-up failure before
// the listeners does not return but exits in end_process.
int server_specific(int argc, char** argv) {
    printf("%s: initializing.\n", CVApp_name(vl_app));
    fflush(stdout);
    if (!CVApp_parseOptions(vl_app, argc, argv)) {
        event("ERROR: Failed to parse options");
        end_process(1);
    }
    update_progress(SERVICE_START_PENDING, 0, 1000);

    g_conf = create_conf_log_prop();
    // Code 1 is only for options that do not parse; every later start-up failure exits with 2.
    if (!g_conf) end_process(2);
    if (!set_control_handler()) end_process(2);

    g_alertLog = VLAlertLog_new(VLConf_alert_log_file(g_conf));
    if (!g_alertLog) end_process(2);
    g_statsLog = VLStatsLog_new(VLConf_stats_log_file(g_conf));
    if (!g_statsLog) end_process(2);
    VLStatsLog_setEnabled(g_statsLog, VLProperties_collectHttpStats(vl_properties));

    if (VLProperties_w3cLogEnabled(vl_properties)) {
        if (VLProperties_w3cLogDirectory(vl_properties)) {
            if (!VLW3C_create()) end_process(2);
        } else {
            // W3C logging enabled without a directory is switched off rather than failing the
            // start.
            VLProperties_setW3cLogEnabled(vl_properties, 0);
        }
    }
    update_progress(SERVICE_START_PENDING, 0, 1000);

    // HTTP_fini is safe after a partial start: a failed init is undone too.
    g_httpUp = true;
    // g_httpUp is set before the call so that end_process runs HTTP_fini even when this init
    // fails.
    int r = HTTP_init();
    if (r != 0) {
        CVLog_error(MOD, "server_specific", "init failed %d", r);
        end_process(2);
    }

    int sslOn = VLProperties_sslEnabled(vl_properties);
    if (sslOn) {
        if (vl_log_at(3)) CVLog_msg(MOD, "server_specific", "SSL support is enabled");
        const char* pass = CVApp_option(vl_app, "passphrase");
        // Without prompting, pass may be null and is handed to the context load as such; with
        // prompting, a missing passphrase option ends the start.
        if (VLProperties_promptPassphrase(vl_properties) && !pass) {
            CVLog_error(MOD, "server_specific", "passphrase was not supplied");
            event("SSL: passphrase was not supplied");
            end_process(2);
        }
        r = HTTPSContext_load(VLProperties_sslContext(vl_properties), pass);
        if (r != 0) {
            CVLog_error(MOD, "server_specific", "init(2) failed %d", r);
            std::string why = "SSL could not be set up: ";
            why += HTTPSContext_failure();
            why += " (certificate, key or pass phrase; see the activity log)";
            event(why.c_str());
            end_process(2);
        }
    }
    update_progress(SERVICE_START_PENDING, 0, 1000);

    int exitCode = 0;
    RunState rs;
    // Failed listeners take the short path. tell_start_failure is called here because end_process
    // is not. The stop flag is set, every listener made so far is closed, and finish releases the
    // rest; no thread has started yet.
    if (!create_listeners()) {
        tell_start_failure();
        exitCode = EXIT_NOT_SERVING;
        VLGlobal_shutdown(vl_global);
        VLAdmin_closeListener(g_consoleListener);
        g_consoleListener = nullptr;
        VLGlobal_close_listeners(vl_global);
        finish(sslOn);
        return exitCode;
    }
    // RUNNING is reported once the listeners are bound, before any thread starts.
    update_progress(SERVICE_RUNNING, 0, 0);

    rs.control = VLControlThread_new();
    // The alert log is handed over before the control thread starts; the cleanup thread is made
    // only when the control thread was.
    if (rs.control) rs.control->alertLog = g_alertLog;
    if (rs.control) rs.cleanup = VLCleanupThread_new();
    // Short-circuit order: nothing starts unless both exist, and the cleanup thread starts only
    // after the control thread did. Any failure leads to stop_housekeeping over whatever exists.
    if (!rs.control || !rs.cleanup || !VLControlThread_start(rs.control) || !VLCleanupThread_start(rs.cleanup)) {
        exitCode = EXIT_NOT_SERVING;
        // The stop flag goes up before stop_housekeeping, so VLHousekeeping_wait returns 0 and the
        // housekeeping loops can end.
        VLGlobal_shutdown(vl_global);
        stop_housekeeping(rs);
    } else {
        // A console that does not start is logged, and the engine serves without it.
        if (g_consoleListener && !VLAdmin_start(g_consoleListener))
            CVLog_error(MOD, "server_specific", "Unable to start remote admin thread");
        VLW3C_start();
        VLMail_start();

        // Any failure on the SSL side is silent here, and the run goes on with plain HTTP only.
        if (sslOn) {
            rs.sslAccept = HTTPAcceptThread_new();
            if (rs.sslAccept) {
                HTTPAcceptThread_setListener(rs.sslAccept, VLGlobal_sslListener(vl_global));
                if (HTTPAcceptThread_createClientPool(rs.sslAccept, VLProperties_maxConnections(vl_properties),
                                                      g_alertLog, g_statsLog, VLProperties_sslContext(vl_properties))) {
                    if (vl_log_at(3)) CVLog_msg(MOD, "server_specific", "starting ssl accept");
                    HTTPAcceptThread_start(rs.sslAccept, 0);
                }
            }
        }

        rs.httpAccept = HTTPAcceptThread_new();
        int served = 0;
        if (rs.httpAccept) {
            // The pool is published so that VLGlobal_shutdown can wake it.
            VLGlobal_setAcceptPool(vl_global, HTTPAcceptThread_getThreadPool(rs.httpAccept));
            HTTPAcceptThread_setListener(rs.httpAccept, VLGlobal_httpListener(vl_global));
            if (HTTPAcceptThread_createClientPool(rs.httpAccept, VLProperties_maxConnections(vl_properties),
                                                  g_alertLog, g_statsLog, nullptr)) {
                if (vl_log_at(3)) CVLog_msg(MOD, "server_specific", "starting accept");
                printf("%s: starting listener.\n", CVApp_name(vl_app));
                fflush(stdout);
                // served holds this start's result; once the call returns, everything below is
                // tear-down.
                served = HTTPAcceptThread_start(rs.httpAccept, 1);
            }
        }
        if (!served) {
            // Without the plain listener's thread the engine cannot serve: stop
            // everything that did start, HTTPS included.
            exitCode = EXIT_NOT_SERVING;
            VLGlobal_shutdown(vl_global);
        }
        // Stats are written only after a run that served. The accept pool is cleared from
        // vl_global before the accept threads are deleted, so a later shutdown request does not
        // reach it.
        stop_accept_threads(rs);
        if (served) VLStats_write(VLGlobal_stats(vl_global));
        VLGlobal_setAcceptPool(vl_global, nullptr);
        HTTPAcceptThread_delete(rs.sslAccept);
        HTTPAcceptThread_delete(rs.httpAccept);
        stop_housekeeping(rs);
    }
    // Listeners are deleted only after every thread that used them has been stopped.
    VLAdmin_closeListener(g_consoleListener);
    g_consoleListener = nullptr;
    VLGlobal_close_listeners(vl_global);
    finish(sslOn);
    return exitCode;
}
