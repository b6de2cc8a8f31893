#include "VLCleanupThread.h"

#include <cerrno>
#include <new>

#include "CVApp.h"
#include "CVLog.h"
#include "VLHousekeeping.h"
#include "VLProcess.h"
#include "VLProperties.h"

static const char* MOD = "VLCleanupThread";

static void* cleanup_thread_func(void* arg) {
    auto* t = static_cast<VLCleanupThread*>(arg);
    while (!CVApp_isStopping(vl_app)) {
        if (!VLHousekeeping_wait(t->mutex, t->cond, 86400000UL)) break;
        if (VLProperties_formCleanup(vl_properties)) {
            if (vl_log_at(3)) CVLog_msg(MOD, "cleanup_thread_func", "form cleanup");
            VLCleanupThread_cleanup_docIDTree(t);
        }
        if (!CVApp_isStopping(vl_app) && VLProperties_cookieCleanup(vl_properties)) {
            if (vl_log_at(3)) CVLog_msg(MOD, "cleanup_thread_func", "cookie cleanup");
            VLCleanupThread_cleanup_cookieTree(t);
        }
    }
    return nullptr;
}

// The learned form and cookie stores are not part of this build yet; their
// expiry passes hook in here.
int VLCleanupThread_cleanup_docIDTree(VLCleanupThread*) { return 1; }
int VLCleanupThread_cleanup_cookieTree(VLCleanupThread*) { return 1; }

VLCleanupThread* VLCleanupThread_new() {
    VLCleanupThread* t = new (std::nothrow) VLCleanupThread();
    if (!t) {
        CVLog_osError(84, errno, MOD, "new", "allocation error");
        return nullptr;
    }
    if (!VLHousekeeping_make(&t->thread, &t->mutex, &t->cond, MOD)) {
        delete t;
        return nullptr;
    }
    return t;
}

int VLCleanupThread_start(VLCleanupThread* t) {
    return t ? CVThread_spawn(t->thread, cleanup_thread_func, t) : 0;
}

void VLCleanupThread_stop(VLCleanupThread* t) {
    if (t) VLHousekeeping_stop(t->thread, t->cond);
}

void VLCleanupThread_delete(VLCleanupThread* t) {
    if (!t) return;
    VLHousekeeping_free(&t->thread, &t->mutex, &t->cond);
    delete t;
}
