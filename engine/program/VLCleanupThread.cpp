#include "VLCleanupThread.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "CVApp.h"
#include "CVLog.h"
#include "CVTime.h"
#include "HTTPCookie.h"
#include "HTTPCookieTree.h"
#include "HTMLDocIDTree.h"
#include "HTMLFormTree.h"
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

// Pages older than the form cleanup age go, with every form they issued.
// The expired pages are collected in one pass, then their forms removed.
int VLCleanupThread_cleanup_docIDTree(VLCleanupThread*) {
    if (HTMLDocIDTree_count() == 0) {
        if (vl_log_at(3)) CVLog_msg(MOD, "cleanup_docIDTree", "no forms to remove");
        return 1;
    }
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const int64_t age = cleanup_age(VLProperties_formCleanupAge(vl_properties));
    std::vector<std::string> formIDs;
    long pages = HTMLDocIDTree_expire(now, age, &formIDs);
    long forms = 0;
    for (const std::string& id : formIDs) {
        if (CVApp_isStopping(vl_app)) break;
        forms += HTMLFormTree_remove(id.c_str());
    }
    if (vl_log_at(3) && pages > 0)
        CVLog_msg(MOD, "cleanup_docIDTree", "removed %ld documents and %ld associated forms", pages, forms);
    return 1;
}

static void log_removed_cookie_set(const HTTPCookie* set) {
    if (!vl_log_at(3)) return;
    time_t created = static_cast<time_t>(HTTPCookie_getCreated(set));
    char when[81] = "";
    struct tm tm {};
    if (localtime_r(&created, &tm)) strftime(when, sizeof when, "%c", &tm);
    CVLog_msg(MOD, "cleanup_cookieTree", "removing %s created %s", HTTPCookie_ID(set), when);
}

// Drops the cookie sets older than the cookie cleanup age; an age of 0
// removes nothing.
int VLCleanupThread_cleanup_cookieTree(VLCleanupThread*) {
    if (HTTPCookieTree_count() == 0) {
        if (vl_log_at(3)) CVLog_msg(MOD, "cleanup_cookieTree", "no cookies to remove");
        return 1;
    }
    uint32_t age = static_cast<uint32_t>(cleanup_age(VLProperties_cookieCleanupAge(vl_properties)));
    if (age == 0) return 1;
    HTTPCookieTree_expire(static_cast<int64_t>(time(nullptr)), age, log_removed_cookie_set);
    return 1;
}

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
