// Thread record. A thread that is joined is freed by its joiner
// (CVThread_join, then CVThread_delete(t, 0)); a detached housekeeping thread
// may instead delete its own record at its end with CVThread_delete(t, 1) and
// then return from its thread function. A record that is joined must never be
// deleted by its own thread.
#pragma once
#include <pthread.h>

struct CVThread {
    pthread_t handle;
    int started;
    int joined;
    int id;  // sequence number, first is 1
};

using CVThread_func = void* (*)(void* arg);

CVThread* CVThread_new();
// endThread set: the calling thread is the record's own thread and ends right
// after (it returns from its thread function); the thread is detached so its
// resources go without a join.
void CVThread_delete(CVThread* t, int endThread);
int CVThread_spawn(CVThread* t, CVThread_func func, void* arg);
// Waits until the thread has ended; joining again afterwards returns 1 at once.
int CVThread_join(CVThread* t);
int CVThread_id(CVThread* t);
void CVThread_yield();
int CVThread_liveCount();
