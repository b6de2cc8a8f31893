/*
 * Runs a housekeeping thread that wakes every 30 seconds until the application stops. On each wake
 * it flushes the activity log and calls VLAlertLog_flushFlood on the thread's alert log with 0. It
 * is made, started, stopped and freed through the same VLHousekeeping helpers as the cleanup
 * thread.
 */
#include "VLControlThread.h"

#include <cerrno>
#include <new>

#include "CVApp.h"
#include "CVLog.h"
#include "VLAlertLog.h"
#include "VLHousekeeping.h"
#include "VLProcess.h"

static void* control_thread_func(void* arg) {
    auto* t = static_cast<VLControlThread*>(arg);
    while (!CVApp_isStopping(vl_app)) {
        // A false result from the wait skips the flushes and rechecks the stop flag; it does not
        // end the loop.
        if (!VLHousekeeping_wait(t->mutex, t->cond, 30000)) continue;
        CVLog_flush();
        VLAlertLog_flushFlood(t->alertLog, 0);
    }
    return nullptr;
}

VLControlThread* VLControlThread_new() {
    VLControlThread* t = new (std::nothrow) VLControlThread();
    if (!t) {
        CVLog_osError(83, errno, "VLControlThread", "new", "allocation error");
        return nullptr;
    }
    if (!VLHousekeeping_make(&t->thread, &t->mutex, &t->cond, "VLControlThread")) {
        delete t;
        return nullptr;
    }
    return t;
}

int VLControlThread_start(VLControlThread* t) {
    return t ? CVThread_spawn(t->thread, control_thread_func, t) : 0;
}

void VLControlThread_stop(VLControlThread* t) {
    if (t) VLHousekeeping_stop(t->thread, t->cond);
}

void VLControlThread_delete(VLControlThread* t) {
    if (!t) return;
    VLHousekeeping_free(&t->thread, &t->mutex, &t->cond);
    delete t;
}
