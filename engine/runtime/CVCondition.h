// Condition built on an auto-reset event: a signal with no waiter stays
// pending for the next wait, and one signal wakes at most one waiter.
#pragma once
#include <pthread.h>
#include "CVMutex.h"

struct CVCondition {
    char* name;
    CVMutex* mutex;        // not owned
    pthread_mutex_t evmu;  // guards the event state, so a signal needs no user lock
    pthread_cond_t cond;   // monotonic clock
    int signaled;          // the auto-reset event's state
};

CVCondition* CVCondition_new(CVMutex* mutex, const char* name);
void CVCondition_delete(CVCondition* c);
int CVCondition_signal(CVCondition* c);
int CVCondition_broadcast(CVCondition* c);
int CVCondition_wait(CVCondition* c);
int CVCondition_timeWait(CVCondition* c, unsigned long milliseconds);
