// The engine run: start-up in its fixed order, serving, and shut-down.
#pragma once

struct VLConf;

// Runs the engine; returns its exit code (0 after a clean stop, 3 when a
// listener or a housekeeping thread could not start). Start-up failures end
// the process with 1 or 2.
int server_specific(int argc, char** argv);
VLConf* create_conf_log_prop();
int create_listeners();
int set_control_handler();
void update_progress(int state, int exitCode, int waitHint);
int console_ctrl_handler(int event);
