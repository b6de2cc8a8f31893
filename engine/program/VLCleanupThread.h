// Housekeeping thread: every 24 hours expires learned forms and cookies.
#pragma once
#include "CVCondition.h"
#include "CVMutex.h"
#include "CVThread.h"

// VLCleanupThread_new creates these three handles together and VLCleanupThread_delete frees them
// together. Between passes, the thread waits on cond with mutex.
struct VLCleanupThread {
    CVThread* thread = nullptr;
    CVMutex* mutex = nullptr;
    CVCondition* cond = nullptr;
};

VLCleanupThread* VLCleanupThread_new();
int VLCleanupThread_start(VLCleanupThread* t);
void VLCleanupThread_stop(VLCleanupThread* t);
void VLCleanupThread_delete(VLCleanupThread* t);
int VLCleanupThread_cleanup_docIDTree(VLCleanupThread* t);
int VLCleanupThread_cleanup_cookieTree(VLCleanupThread* t);
