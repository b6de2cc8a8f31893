// Console control events delivered as signals to a handler thread of its own.
#pragma once

enum {
    CTRL_C_EVENT = 0,         // SIGINT
    CTRL_BREAK_EVENT = 1,     // SIGQUIT
    CTRL_CLOSE_EVENT = 2,     // SIGHUP: the terminal went away
    CTRL_LOGOFF_EVENT = 5,
    CTRL_SHUTDOWN_EVENT = 6,  // SIGTERM
};

using ConsoleControl_handler = int (*)(int event);

// Blocks the console signals in the calling thread (and so in every thread
// it creates later) and ignores SIGPIPE. Call first thing in main.
void ConsoleControl_blockSignals();
// Starts the thread that takes the signals and calls handler; 1 or 0.
int ConsoleControl_install(ConsoleControl_handler handler);
