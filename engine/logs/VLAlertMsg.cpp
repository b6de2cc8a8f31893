/*
 * Builds the alerts a request collects and the list that holds them until they are written. A
 * message is formatted into a stack buffer and then copied into the alert. Allocation failures are
 * caught and returned as null or 0, so callers never see an exception. The list owns its pointers
 * and has one cursor: start with VLAlertMsgList_first, then call next or removeCurrent. After
 * removeCurrent the caller owns the removed alert.
 */
#include "VLAlertMsg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "CVLog.h"

namespace {
constexpr const char* kModule = "VLAlertMsg";
}

VLAlertMsg* VLAlertMsg_new() {
    VLAlertMsg* m = new (std::nothrow) VLAlertMsg;
    if (!m) CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
    return m;
}

void VLAlertMsg_delete(VLAlertMsg* m) { delete m; }

const char* VLAlertMsg_setMsg(VLAlertMsg* m, const char* format, ...) {
    if (!m || !format) return nullptr;
    char buf[VLALERTMSG_MAX + 1];
    va_list ap;
    va_start(ap, format);
    // vsnprintf keeps at most VLALERTMSG_MAX characters plus the NUL and returns the full length,
    // so output of 10000 characters is cut to 8192 without an error; only a negative result (a
    // formatting failure) is rejected.
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return nullptr;
    // If assign throws, the earlier message and hasMsg are left as they were.
    try {
        m->msg.assign(buf);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    m->hasMsg = true;
    return m->msg.c_str();
}

const char* VLAlertMsg_msg(const VLAlertMsg* m) { return m && m->hasMsg ? m->msg.c_str() : nullptr; }

int VLAlertMsg_setAction(VLAlertMsg* m, const char* action) {
    if (!m) return 0;
    try {
        m->action.assign(action ? action : "");
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // A null action stores "" but leaves hasAction false, so VLAlertMsg_action then returns null.
    m->hasAction = action != nullptr;
    return 1;
}

const char* VLAlertMsg_action(const VLAlertMsg* m) { return m && m->hasAction ? m->action.c_str() : nullptr; }

void VLAlertMsg_setStatus(VLAlertMsg* m, int status) {
    if (m) m->status = status;
}

int VLAlertMsg_status(const VLAlertMsg* m) { return m ? m->status : 0; }

VLAlertMsgList* VLAlertMsgList_new() {
    VLAlertMsgList* l = new (std::nothrow) VLAlertMsgList;
    if (!l) CVLog_osError(__LINE__, ENOMEM, kModule, "VLAlertMsgList_new", "allocation error");
    return l;
}

void VLAlertMsgList_delete(VLAlertMsgList* l) {
    if (!l) return;
    VLAlertMsgList_reset(l);
    delete l;
}

int VLAlertMsgList_add(VLAlertMsgList* l, VLAlertMsg* m) {
    if (!l || !m) return 0;
    try {
        // On failure the list has not taken the alert, and the caller must still free it.
        l->items.push_back(m);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

VLAlertMsg* VLAlertMsgList_first(VLAlertMsgList* l) {
    if (!l) return nullptr;
    l->cursor = l->items.begin();
    l->afterRemove = false;
    return l->cursor == l->items.end() ? nullptr : *l->cursor;
}

VLAlertMsg* VLAlertMsgList_next(VLAlertMsgList* l) {
    // The cursor starts at end, so calling next before first returns null.
    if (!l || l->cursor == l->items.end()) return nullptr;
    // erase has already moved the cursor onto the successor, so this step must not advance again
    // or that entry would be skipped.
    if (l->afterRemove)
        l->afterRemove = false;
    else
        ++l->cursor;
    return l->cursor == l->items.end() ? nullptr : *l->cursor;
}

VLAlertMsg* VLAlertMsgList_removeCurrent(VLAlertMsgList* l) {
    // A second remove with no next in between is refused, because the cursor already stands on an
    // entry the caller has not been given.
    if (!l || l->afterRemove || l->cursor == l->items.end()) return nullptr;
    VLAlertMsg* m = *l->cursor;
    l->cursor = l->items.erase(l->cursor);
    l->afterRemove = true;
    return m;
}

void VLAlertMsgList_reset(VLAlertMsgList* l) {
    if (!l) return;
    for (VLAlertMsg* m : l->items) delete m;
    l->items.clear();
    // Clearing the list leaves the cursor at end, so next returns null until first is called
    // again.
    l->cursor = l->items.end();
    l->afterRemove = false;
}

int VLAlertMsgList_count(const VLAlertMsgList* l) { return l ? static_cast<int>(l->items.size()) : 0; }
