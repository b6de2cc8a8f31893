// The service shell: the "-service" command line (create, remove, delete,
// start, stop, console), the service main and control handler, and the
// status reports the engine run makes while it starts and stops.
#pragma once
#include <cstdint>

// The service and instance name; "VL" until "-name" or the service manager
// gives another.
extern char service_name[257];
// Next checkpoint of a pending-state report; 1 at start, never reset.
extern uint32_t checkpoint_counter;

// Runs the command the options name and returns the process exit code:
// 0 on success, nonzero when the command failed (for "console", the engine
// run's own exit code; without "-service", the service run's).
int service_command(int argc, char** argv);
void service_main(int argc, char** argv);
void service_ctrl_handler(uint32_t control);
// Reports the service's state to the service manager; nothing in console
// mode. A nonzero exitCode is reported as a service-specific exit code.
void set_service_status(int state, int exitCode, int waitHint);
// 0 on success, the manager's error number, or -1 when the program path or
// the manager is unavailable.
int create_service();
int delete_service();  // 1 when deleted
int start_service();   // 1 when the service runs (within 60 s); else why on stderr
int stop_service();    // 1 when the service reached STOPPED (within 60 s)
void print_help();
// Ends a console run that did not start: its reason, the first error line
// as "vlsc start" shows a service's, goes to standard error in one line.
// Nothing in service mode, where the lines themselves reach the output.
void tell_start_failure();

// 1 when the console control handler must leave an event alone: in service
// mode a log-off or a closed terminal must not stop the engine.
int service_mode_ignores_event(int event);
