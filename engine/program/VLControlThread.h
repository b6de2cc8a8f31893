// Housekeeping thread: flushes the activity log every 30 seconds.
#pragma once
#include "CVCondition.h"
#include "CVMutex.h"
#include "CVThread.h"

struct VLControlThread {
    CVThread* thread = nullptr;
    CVMutex* mutex = nullptr;
    CVCondition* cond = nullptr;
};

VLControlThread* VLControlThread_new();
int VLControlThread_start(VLControlThread* t);
void VLControlThread_stop(VLControlThread* t);
void VLControlThread_delete(VLControlThread* t);
