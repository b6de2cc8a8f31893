// Pending alerts of one request: the validators queue violations here and
// the pipeline writes them to the alert log after its checks.
#pragma once
#include <list>
#include <string>

struct VLAlertMsg {
    std::string msg;
    std::string action;
    bool hasMsg = false;
    bool hasAction = false;  // without one the alert log uses its default action
    int status = 0;          // HTTP status to set on the response
};

// Longest message text kept; longer output is cut.
constexpr size_t VLALERTMSG_MAX = 8192;

VLAlertMsg* VLAlertMsg_new();
void VLAlertMsg_delete(VLAlertMsg* m);
// Formats the message (cut at VLALERTMSG_MAX characters), stores it and
// returns the stored text; none for a null alert or format.
const char* VLAlertMsg_setMsg(VLAlertMsg* m, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* VLAlertMsg_msg(const VLAlertMsg* m);
// Replaces the action text with a copy; none clears it. Returns 1 on success.
int VLAlertMsg_setAction(VLAlertMsg* m, const char* action);
const char* VLAlertMsg_action(const VLAlertMsg* m);
void VLAlertMsg_setStatus(VLAlertMsg* m, int status);
int VLAlertMsg_status(const VLAlertMsg* m);

// An ordered list that owns its messages, with one cursor.
struct VLAlertMsgList {
    std::list<VLAlertMsg*> items;
    std::list<VLAlertMsg*>::iterator cursor = items.end();
    bool afterRemove = false;  // the cursor already stands on the successor of a removed entry
};

VLAlertMsgList* VLAlertMsgList_new();
// Frees every message and the list.
void VLAlertMsgList_delete(VLAlertMsgList* l);
// Appends the message; the list owns it from now on. 1 on success.
int VLAlertMsgList_add(VLAlertMsgList* l, VLAlertMsg* m);
// Cursor walk: the first or next message, none at the end.
VLAlertMsg* VLAlertMsgList_first(VLAlertMsgList* l);
VLAlertMsg* VLAlertMsgList_next(VLAlertMsgList* l);
// Unlinks the message at the cursor and hands it to the caller, who frees it;
// the next VLAlertMsgList_next gives the message that followed it.
VLAlertMsg* VLAlertMsgList_removeCurrent(VLAlertMsgList* l);
// Frees every message and leaves the list empty.
void VLAlertMsgList_reset(VLAlertMsgList* l);
int VLAlertMsgList_count(const VLAlertMsgList* l);
