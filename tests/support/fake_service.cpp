// A small service for the service-manager tests. Its first start argument
// after the service name chooses what it does:
//   run       start, run until stopped, report STOPPED with exit code 0
//   fail N    report STOPPED with service-specific exit code N while starting
//   die N     report RUNNING, then end the process with status N unreported
//   hold      stay START_PENDING until killed (ends by itself after 60 s)
// Started without arguments it runs, or holds when its name begins "hold".
// It writes its arguments, one a line, to "args" in its working directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../platform/ServiceManager.h"

namespace {

ServiceStatusHandle* g_handle = nullptr;
std::mutex g_mu;
std::condition_variable g_cv;
bool g_stop = false;
ServiceStatus g_status;

void report(uint32_t state, uint32_t win32, uint32_t specific) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_status.currentState = state;
    g_status.controlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    g_status.win32ExitCode = win32;
    g_status.serviceSpecificExitCode = specific;
    ServiceManager_setStatus(g_handle, &g_status);
}

void handler(uint32_t control) {
    if (control == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING, 0, 0);
        std::lock_guard<std::mutex> lock(g_mu);
        g_stop = true;
        g_cv.notify_all();
    } else {
        std::lock_guard<std::mutex> lock(g_mu);
        ServiceManager_setStatus(g_handle, &g_status);
    }
}

void service(int argc, char** argv) {
    if (FILE* f = fopen("args", "w")) {
        for (int i = 0; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
        fclose(f);
    }
    printf("fake service %s starting\n", argv[0]);
    fflush(stdout);
    g_handle = ServiceManager_registerHandler(argv[0], handler);
    if (!g_handle) return;
    report(SERVICE_START_PENDING, 0, 0);
    const char* mode = argc > 1 ? argv[1] : strncmp(argv[0], "hold", 4) == 0 ? "hold" : "run";
    int code = argc > 2 ? atoi(argv[2]) : 0;
    if (strcmp(mode, "fail") == 0) {
        report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<uint32_t>(code));
        return;
    }
    if (strcmp(mode, "hold") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(0);
    }
    report(SERVICE_RUNNING, 0, 0);
    if (strcmp(mode, "die") == 0) _exit(code);
    std::unique_lock<std::mutex> lock(g_mu);
    g_cv.wait(lock, [] { return g_stop; });
    lock.unlock();
    report(SERVICE_STOPPED, 0, 0);
}

}  // namespace

int main() {
    ServiceTableEntry table[] = {{"fake", service}, {nullptr, nullptr}};
    if (!ServiceManager_startDispatcher(table)) {
        fprintf(stderr, "fake service: dispatcher failed with %d\n", ServiceManager_lastError());
        return 3;
    }
    return 0;
}
