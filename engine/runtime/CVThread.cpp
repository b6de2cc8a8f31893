#include "CVThread.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "CVLog.h"
#include "VLProcess.h"

static std::atomic<int> created_count{0};
static std::atomic<int> live_count{0};

CVThread* CVThread_new() {
    CVThread* t = new (std::nothrow) CVThread();
    if (!t) {
        CVLog_osError(70, ENOMEM, "CVThread", "new", "allocation error");
        return nullptr;
    }
    t->started = 0;
    t->joined = 0;
    t->id = created_count.fetch_add(1) + 1;
    live_count.fetch_add(1);
    return t;
}

void CVThread_delete(CVThread* t, int endThread) {
    if (!t) return;
    int left = live_count.fetch_sub(1) - 1;
    if (vl_log_at(3)) CVLog_msg("CVThread", "delete", "ending id %d, %d threads left", t->id, left);
    // A thread nobody joins must be detached, or its resources stay until
    // the process ends. That holds for a thread ending itself and for one
    // whose owner gives up the record without a join.
    if (t->started && !t->joined) pthread_detach(endThread ? pthread_self() : t->handle);
    delete t;
    // With endThread the caller returns from its thread function; ending the
    // thread here would skip the destructors of its stack.
    (void)endThread;
}

int CVThread_spawn(CVThread* t, CVThread_func func, void* arg) {
    if (!t || !func || t->started) return 0;
    // Marked before the start, so a thread that ends itself at once sees it.
    t->started = 1;
    int rc = pthread_create(&t->handle, nullptr, func, arg);
    if (rc != 0) {
        t->started = 0;
        CVLog_error("CVThread", "spawn", "thread start failed %d", t->id);
        return 0;
    }
    return 1;
}

int CVThread_join(CVThread* t) {
    if (!t || !t->started) return 0;
    if (t->joined) return 1;
    int rc = pthread_join(t->handle, nullptr);
    if (rc != 0) {
        CVLog_osErrorGLE(201, rc, "CVThread", "join", "wait failed");
        return 0;
    }
    t->joined = 1;
    return 1;
}

int CVThread_id(CVThread* t) { return t ? t->id : 0; }

void CVThread_yield() { sched_yield(); }

int CVThread_liveCount() { return live_count.load(); }
