// What the control and cleanup threads share: a thread that sleeps on its own
// condition with a period and is stopped by a signal and a join.
#pragma once
#include "CVCondition.h"
#include "CVMutex.h"
#include "CVThread.h"


// Makes the three parts; logs the failing one with module/function and frees what was made.
int VLHousekeeping_make(CVThread** thread, CVMutex** mutex, CVCondition** cond, const char* module);
void VLHousekeeping_stop(CVThread* thread, CVCondition* cond);
void VLHousekeeping_free(CVThread** thread, CVMutex** mutex, CVCondition** cond);
// Sleeps up to ms on the condition; returns 1 while the engine keeps running.
int VLHousekeeping_wait(CVMutex* mutex, CVCondition* cond, unsigned long ms);
