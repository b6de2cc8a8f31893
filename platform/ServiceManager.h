// The service manager: services are programs started detached, stopped and
// queried by name, with no resident daemon. Each service is one folder under
// $VL_ROOT/services/<name>/ (VL_ROOT defaults to /var/lib/vl) holding its
// configuration, its last reported status and the output of its program.
//
// The calls keep the shapes and error numbers of the system's service calls,
// so callers branch on the same codes: the manager side (open, create, open
// service, start with arguments, control, query, delete, close) and the
// service side (dispatcher, control handler, status reports). Failures set
// a per-thread error number, read with ServiceManager_lastError.
//
// A running service holds an exclusive flock on "run.lock" in its folder
// from the moment start launched it until its process (and the small process
// that waits for it) ends, so liveness survives reused process ids. A service
// whose process ended without reporting STOPPED is reported STOPPED with exit
// code ERROR_PROCESS_ABORTED and its process exit status as the
// service-specific exit code (128 + the signal number when a signal ended it).
//
// Controls reach the service through the Unix socket "control.sock" in its
// folder; the dispatcher calls the service's control handler on its own
// thread, in the service process. Start arguments travel over an inherited
// pipe, never on a command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SystemErrors.h"

// Error numbers of the service calls, as the system numbers them.
#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_INVALID_SERVICE_CONTROL
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#endif
#ifndef ERROR_SERVICE_REQUEST_TIMEOUT
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#endif
#ifndef ERROR_SERVICE_NO_THREAD
#define ERROR_SERVICE_NO_THREAD 1054L
#endif
#ifndef ERROR_SERVICE_ALREADY_RUNNING
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#endif
#ifndef ERROR_SERVICE_DOES_NOT_EXIST
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#endif
#ifndef ERROR_SERVICE_CANNOT_ACCEPT_CTRL
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#endif
#ifndef ERROR_SERVICE_NOT_ACTIVE
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#endif
#ifndef ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#endif
#ifndef ERROR_SERVICE_SPECIFIC_ERROR
#define ERROR_SERVICE_SPECIFIC_ERROR 1066L
#endif
#ifndef ERROR_PROCESS_ABORTED
#define ERROR_PROCESS_ABORTED 1067L
#endif
#ifndef ERROR_SERVICE_MARKED_FOR_DELETE
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#endif
#ifndef ERROR_SERVICE_EXISTS
#define ERROR_SERVICE_EXISTS 1073L
#endif
#ifndef ERROR_IO_DEVICE
#define ERROR_IO_DEVICE 1117L
#endif
#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722L
#endif

// Service states.
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
inline constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr uint32_t SERVICE_PAUSED = 7;

// Controls a caller can send, and the ones a service accepts.
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
inline constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 4;

// Service type and start type. The start type is stored and reported only:
// without a resident manager nothing starts a service at boot.
inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr uint32_t SERVICE_AUTO_START = 2;
inline constexpr uint32_t SERVICE_DEMAND_START = 3;
inline constexpr uint32_t SERVICE_DISABLED = 4;

// Longest service name; names are [A-Za-z0-9_.-], not "." or "..", since
// they become folder names. Lookups ignore ASCII letter case.
enum { SERVICE_NAME_MAX = 64 };

struct ServiceStatus {
    uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    uint32_t currentState = SERVICE_STOPPED;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;  // meaningful with ERROR_SERVICE_SPECIFIC_ERROR or ERROR_PROCESS_ABORTED
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
    int32_t processId = 0;  // 0 when the service is not running
};

struct ServiceConfig {
    std::string name;  // as created
    std::string displayName;
    std::string description;
    std::string programPath;
    uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    uint32_t startType = SERVICE_DEMAND_START;
};

struct ServiceManager;  // an open manager
struct ServiceHandle;   // an open service

// --- Manager side ---------------------------------------------------------

// Opens the manager of a machine: none, "", "." , "localhost" or this host's
// name (else RPC_S_SERVER_UNAVAILABLE). Creates $VL_ROOT/services when missing.
ServiceManager* ServiceManager_open(const char* machine);
void ServiceManager_close(ServiceManager* mgr);

// Creates a service that runs programPath (an absolute path, no arguments).
// ERROR_INVALID_NAME for a bad name, ERROR_SERVICE_EXISTS when one of that
// name exists (letter case ignored).
ServiceHandle* ServiceManager_createService(ServiceManager* mgr, const char* name, const char* displayName,
                                            const char* programPath, uint32_t startType);
// ERROR_SERVICE_DOES_NOT_EXIST when there is none of that name.
ServiceHandle* ServiceManager_openService(ServiceManager* mgr, const char* name);
void ServiceManager_closeService(ServiceHandle* svc);

int ServiceManager_setDescription(ServiceHandle* svc, const char* description);
int ServiceManager_queryConfig(ServiceHandle* svc, ServiceConfig* config);
// Changes the stored start type (SERVICE_AUTO_START to SERVICE_DISABLED;
// else ERROR_INVALID_PARAMETER).
int ServiceManager_setStartType(ServiceHandle* svc, uint32_t startType);
// The file the service's program writes its output to.
std::string ServiceManager_outputLog(ServiceHandle* svc);

// Starts the program detached (new session, standard input /dev/null,
// output appended to output.log in the service folder, working directory
// the service folder). The service receives the service name followed by
// argv[0..argc-1]. Returns once the program has connected its dispatcher.
// ERROR_SERVICE_ALREADY_RUNNING when it runs; ERROR_FILE_NOT_FOUND when the
// program is missing; ERROR_PROCESS_ABORTED when it ended before connecting;
// ERROR_SERVICE_REQUEST_TIMEOUT when it did not connect within 30 seconds.
int ServiceManager_startService(ServiceHandle* svc, int argc, const char* const* argv);

// Sends STOP or INTERROGATE and, when delivered, fills status with the state
// after the handler ran. ERROR_SERVICE_NOT_ACTIVE when the service is not
// running; ERROR_SERVICE_CANNOT_ACCEPT_CTRL when it does not accept the
// control now (starting, or already stopping); ERROR_INVALID_SERVICE_CONTROL
// for other controls; ERROR_SERVICE_REQUEST_TIMEOUT when the handler did not
// return within 30 seconds.
int ServiceManager_controlService(ServiceHandle* svc, uint32_t control, ServiceStatus* status);
int ServiceManager_queryStatus(ServiceHandle* svc, ServiceStatus* status);

// Deletes a stopped service and its folder. A running service is refused
// with ERROR_SERVICE_ALREADY_RUNNING: stop it first.
int ServiceManager_deleteService(ServiceHandle* svc);

// Names of all services, sorted.
int ServiceManager_list(ServiceManager* mgr, std::vector<std::string>* names);

// The error number of the calling thread's last failed call.
int ServiceManager_lastError();
// The text of an error number (the system's text for numbers it does not know).
std::string ServiceManager_errorText(int code);
// "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING", ... or "UNKNOWN".
const char* ServiceManager_stateName(uint32_t state);
// 1 when name is a valid service name.
int ServiceManager_validName(const char* name);

// --- Service side ---------------------------------------------------------

using ServiceMainFunction = void (*)(int argc, char** argv);
using ServiceControlHandler = void (*)(uint32_t control);

struct ServiceTableEntry {
    const char* name;
    ServiceMainFunction main;
};
struct ServiceStatusHandle;

// Connects the process to the manager that started it, runs the table's
// first entry on a thread of its own with the start arguments (service name
// first) and serves controls on the calling thread until the service reports
// STOPPED or its main function returns. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
// when the process was not started by ServiceManager_startService.
int ServiceManager_startDispatcher(const ServiceTableEntry* table);
// Registers the control handler of the running service; none with
// ERROR_SERVICE_DOES_NOT_EXIST when no dispatcher runs or the name is not
// the service's.
ServiceStatusHandle* ServiceManager_registerHandler(const char* name, ServiceControlHandler handler);
// Reports the service's status (its process id is added).
int ServiceManager_setStatus(ServiceStatusHandle* handle, const ServiceStatus* status);
