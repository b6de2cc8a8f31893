/*
 * Turns SIGINT, SIGQUIT, SIGHUP and SIGTERM into console events: they are blocked so no thread
 * takes them asynchronously, and one detached thread waits for them with sigwait and passes the
 * mapped event to the current handler.
 */
#include "ConsoleControl.h"

#include <atomic>
#include <csignal>
#include <pthread.h>

namespace {

std::atomic<ConsoleControl_handler> g_handler{nullptr};

sigset_t console_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    return set;
}

int event_of(int sig) {
    switch (sig) {
        case SIGINT: return CTRL_C_EVENT;
        case SIGQUIT: return CTRL_BREAK_EVENT;
        case SIGHUP: return CTRL_CLOSE_EVENT;
        default: return CTRL_SHUTDOWN_EVENT;
    }
}

void* signal_thread(void*) {
    sigset_t set = console_signals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // The handler is loaded for each signal, so a later install takes effect at once; its
        // answer is not used.
        if (ConsoleControl_handler h = g_handler.load()) h(event_of(sig));
    }
    return nullptr;
}

}  // namespace

void ConsoleControl_blockSignals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set = console_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int ConsoleControl_install(ConsoleControl_handler handler) {
    static std::atomic<int> started{0};
    g_handler = handler;
    // Only the first call starts the thread; later calls just swap the handler and answer 1.
    if (started.exchange(1)) return 1;
    ConsoleControl_blockSignals();
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&t, &attr, signal_thread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Cleared so a later call can try again; the signals stay blocked.
        started = 0;
        return 0;
    }
    return 1;
}
