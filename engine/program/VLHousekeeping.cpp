/*
 * Shared plumbing for the periodic threads: make builds a thread, then a mutex, then a condition
 * on that mutex. Each thread loops on wait, which sleeps up to a period and reports whether the
 * engine still runs. stop signals the condition and joins, and free deletes all three and nulls
 * the caller's pointers.
 */
#include "VLHousekeeping.h"

#include "CVApp.h"
#include "CVLog.h"
#include "VLProcess.h"

int VLHousekeeping_make(CVThread** thread, CVMutex** mutex, CVCondition** cond, const char* module) {
    *thread = CVThread_new();
    if (!*thread) {
        CVLog_error(module, "new", "new(3) failed");
        return 0;
    }
    *mutex = CVMutex_new(nullptr);
    if (!*mutex) {
        CVLog_error(module, "new", "new(2) failed");
        VLHousekeeping_free(thread, mutex, cond);
        return 0;
    }
    *cond = CVCondition_new(*mutex, nullptr);
    if (!*cond) {
        CVLog_error(module, "new", "new failed");
        VLHousekeeping_free(thread, mutex, cond);
        return 0;
    }
    return 1;
}

void VLHousekeeping_stop(CVThread* thread, CVCondition* cond) {
    // The stop flag is already set; the signal ends the wait and the join makes
    // sure the thread is gone before its record is freed.
    CVCondition_signal(cond);
    CVThread_join(thread);
}

void VLHousekeeping_free(CVThread** thread, CVMutex** mutex, CVCondition** cond) {
    CVCondition_delete(*cond);
    CVMutex_delete(*mutex);
    CVThread_delete(*thread, 0);
    *cond = nullptr;
    *mutex = nullptr;
    *thread = nullptr;
}

int VLHousekeeping_wait(CVMutex* mutex, CVCondition* cond, unsigned long ms) {
    CVMutex_lock(mutex);
    // Testing the stop flag under the mutex keeps a stop that was set before the wait from being
    // slept through for a whole period.
    if (!CVApp_isStopping(vl_app)) CVCondition_timeWait(cond, ms);
    CVMutex_unlock(mutex);
    return !CVApp_isStopping(vl_app);
}
