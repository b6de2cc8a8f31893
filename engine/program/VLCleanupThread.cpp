/*
 * Runs a housekeeping thread that waits up to a day on its condition before each round. In each
 * round it expires old pages together with the forms they issued, then old cookie sets, each pass
 * only when its property enables it. Each pass logs at most kRemovalLines removals and then sums
 * up the rest in a single line. The thread, mutex and condition are made by VLHousekeeping_make in
 * VLCleanupThread_new and released by VLHousekeeping_free in VLCleanupThread_delete.
 */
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
        // 86400000 ms is 24 hours. A false result from the wait ends the thread's loop.
        if (!VLHousekeeping_wait(t->mutex, t->cond, 86400000UL)) break;
        if (VLProperties_formCleanup(vl_properties)) {
            if (vl_log_at(3)) CVLog_msg(MOD, "cleanup_thread_func", "form cleanup");
            VLCleanupThread_cleanup_docIDTree(t);
        }
        // Stop is checked again, so a shutdown during form cleanup skips the cookie pass.
        if (!CVApp_isStopping(vl_app) && VLProperties_cookieCleanup(vl_properties)) {
            if (vl_log_at(3)) CVLog_msg(MOD, "cleanup_thread_func", "cookie cleanup");
            VLCleanupThread_cleanup_cookieTree(t);
        }
    }
    return nullptr;
}

// A pass writes one line for each page and form (and cookie set) it
// removes, up to this many; the rest are counted in one line, so a large
// store cannot flood the activity log.
static const long kRemovalLines = 1000;

// A creation time as the run-time library's "%c" writes it.
static std::string time_text(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    char when[81] = "";
    struct tm tm {};
    // If localtime_r fails, the text stays empty.
    if (localtime_r(&t, &tm)) strftime(when, sizeof when, "%c", &tm);
    return when;
}

// Pages older than the form cleanup age go, with every form they issued.
// The expired pages are collected in one pass, then their forms removed.
// An age of 0 removes nothing.
int VLCleanupThread_cleanup_docIDTree(VLCleanupThread*) {
    if (HTMLDocIDTree_count() == 0) {
        if (vl_log_at(3)) CVLog_msg(MOD, "cleanup_docIDTree", "no forms to remove");
        return 1;
    }
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const int64_t age = cleanup_age(VLProperties_formCleanupAge(vl_properties));
    std::vector<HTMLDocID> pages;
    HTMLDocIDTree_expire(now, age, &pages);
    long lines = 0, quietPages = 0, quietForms = 0;
    for (const HTMLDocID& page : pages) {
        // A stop ends the pass early. The forms of pages not yet reached are left in the form
        // tree.
        if (CVApp_isStopping(vl_app)) break;
        const char* id = page.id ? page.id->c_str() : "";
        // The limit is checked again for each form. Example: with lines at 998, a page with three
        // forms logs the page (999) and its first form (1000); the other two forms are only
        // counted.
        const bool say = vl_log_at(3) && lines < kRemovalLines;
        if (say) {
            CVLog_msg(MOD, "cleanup_docIDTree", "removing %s created %s, %d associated forms", CVLog_escape(id).c_str(),
                      time_text(page.created).c_str(), static_cast<int>(page.form_ids.size()));
            ++lines;
        } else {
            ++quietPages;
        }
        for (const std::string& formID : page.form_ids) {
            if (CVApp_isStopping(vl_app)) break;
            if (say && lines < kRemovalLines) {
                HTMLForm* form = HTMLFormTree_find(formID.c_str());
                // A form missing from the tree has nothing to remove and is skipped.
                if (!form) continue;
                const char* name = HTMLForm_get_name(form);
                CVLog_msg(MOD, "cleanup_docIDTree", "removing %s %s", CVLog_escape(formID.c_str()).c_str(),
                          CVLog_escape(name ? name : "").c_str());
                ++lines;
                HTMLFormTree_remove(formID.c_str());
                HTMLForm_delete(form);
            } else if (HTMLFormTree_remove(formID.c_str())) {
                ++quietForms;
            }
        }
    }
    if (vl_log_at(3) && (quietPages || quietForms))
        CVLog_msg(MOD, "cleanup_docIDTree", "removed %ld more documents and %ld more forms", quietPages, quietForms);
    return 1;
}

namespace {

// HTTPCookieTree_expire's callback receives only the set. The per-pass counts therefore live at
// file scope and are reset before each pass.
struct CookieLines {
    long lines = 0;
    long quiet = 0;
};
CookieLines cookieLines;  // only the cleanup thread removes cookie sets

void log_removed_cookie_set(const HTTPCookie* set) {
    if (!vl_log_at(3)) return;
    if (cookieLines.lines >= kRemovalLines) {
        ++cookieLines.quiet;
        return;
    }
    ++cookieLines.lines;
    CVLog_msg(MOD, "cleanup_cookieTree", "removing %s created %s", CVLog_escape(HTTPCookie_ID(set)).c_str(),
              time_text(HTTPCookie_getCreated(set)).c_str());
}

}  // namespace

// Drops the cookie sets older than the cookie cleanup age; an age of 0
// removes nothing.
int VLCleanupThread_cleanup_cookieTree(VLCleanupThread*) {
    if (HTTPCookieTree_count() == 0) {
        if (vl_log_at(3)) CVLog_msg(MOD, "cleanup_cookieTree", "no cookies to remove");
        return 1;
    }
    uint32_t age = static_cast<uint32_t>(cleanup_age(VLProperties_cookieCleanupAge(vl_properties)));
    // An age of 0 returns before the counters are reset or the tree is touched.
    if (age == 0) return 1;
    cookieLines = CookieLines();
    HTTPCookieTree_expire(static_cast<int64_t>(time(nullptr)), age, log_removed_cookie_set);
    if (cookieLines.quiet > 0)
        CVLog_msg(MOD, "cleanup_cookieTree", "removed %ld more cookie sets", cookieLines.quiet);
    return 1;
}

VLCleanupThread* VLCleanupThread_new() {
    VLCleanupThread* t = new (std::nothrow) VLCleanupThread();
    if (!t) {
        CVLog_osError(84, errno, MOD, "new", "allocation error");
        return nullptr;
    }
    // If the housekeeping objects cannot be made, the half-built object is freed and null is
    // returned.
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
