// Housekeeping thread: every 30 seconds flushes the activity log and writes
// the alert records that stand for clients' ended alert windows.
#pragma once
#include "CVCondition.h"
#include "CVMutex.h"
#include "CVThread.h"

struct VLAlertLog;

struct VLControlThread {
    CVThread* thread = nullptr;
    CVMutex* mutex = nullptr;
    CVCondition* cond = nullptr;
    VLAlertLog* alertLog = nullptr;  // not owned; none: no alert records to write
};

VLControlThread* VLControlThread_new();
int VLControlThread_start(VLControlThread* t);
void VLControlThread_stop(VLControlThread* t);
void VLControlThread_delete(VLControlThread* t);
