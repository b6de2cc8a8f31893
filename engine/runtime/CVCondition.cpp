#include "CVCondition.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "CVLog.h"

static const char* const kModule = "CVCondition";

CVCondition* CVCondition_new(CVMutex* mutex, const char* name) {
    CVCondition* c = new (std::nothrow) CVCondition();
    if (!c) {
        CVLog_osError(104, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    c->name = nullptr;
    c->mutex = mutex;
    c->signaled = 0;

    int rc = pthread_mutex_init(&c->evmu, nullptr);
    if (rc == 0) {
        pthread_condattr_t attr;
        rc = pthread_condattr_init(&attr);
        if (rc == 0) {
            // Time limits must not move with the wall clock.
            rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
            if (rc == 0) rc = pthread_cond_init(&c->cond, &attr);
            pthread_condattr_destroy(&attr);
        }
        if (rc != 0) pthread_mutex_destroy(&c->evmu);
    }
    if (rc != 0) {
        CVLog_osErrorGLE(67, rc, kModule, "new", "init failed");
        delete c;
        return nullptr;
    }
    if (!mutex) CVLog_error(kModule, "new", "mut not set");
    if (name) {
        c->name = strdup(name);
        if (!c->name) CVLog_osError(98, errno, kModule, "new", "allocation(2) error");
    }
    return c;
}

void CVCondition_delete(CVCondition* c) {
    if (!c) return;
    int rc = pthread_cond_destroy(&c->cond);
    int rc2 = pthread_mutex_destroy(&c->evmu);
    if (rc != 0 || rc2 != 0) CVLog_osErrorGLE(129, rc ? rc : rc2, kModule, "delete", "close failed");
    free(c->name);
    delete c;
}

// Sets the event: it stays set until exactly one wait consumes it.
static int set_event(CVCondition* c, int site, const char* function, const char* text) {
    if (!c) return 0;
    int rc = pthread_mutex_lock(&c->evmu);
    if (rc == 0) {
        c->signaled = 1;
        rc = pthread_cond_signal(&c->cond);
        pthread_mutex_unlock(&c->evmu);
    }
    if (rc != 0) {
        CVLog_osErrorGLE(site, rc, kModule, function, text);
        return 0;
    }
    return 1;
}

int CVCondition_signal(CVCondition* c) { return set_event(c, 170, "signal", "signal failed"); }

int CVCondition_broadcast(CVCondition* c) {
    // An auto-reset event releases one waiter, so this is a signal too.
    return set_event(c, 314, "broadcast", "broadcast failed");
}

// Releases the caller's mutex and waits for the event. The event's own mutex
// is taken before the caller's is released, so a signal given in between
// cannot be lost. deadline none: no limit. Returns 0 or an error number; a
// time-out is not an error.
static int wait_event(CVCondition* c, const timespec* deadline) {
    if (!c->mutex) return EINVAL;
    int rc = pthread_mutex_lock(&c->evmu);
    if (rc != 0) return rc;
    rc = pthread_mutex_unlock(CVMutex_handle(c->mutex));
    if (rc != 0) {
        pthread_mutex_unlock(&c->evmu);
        return rc;
    }
    while (!c->signaled && rc == 0) {
        rc = deadline ? pthread_cond_timedwait(&c->cond, &c->evmu, deadline)
                      : pthread_cond_wait(&c->cond, &c->evmu);
    }
    c->signaled = 0;  // auto-reset; a signal that raced the time-out is taken too
    pthread_mutex_unlock(&c->evmu);
    return rc == ETIMEDOUT ? 0 : rc;
}

int CVCondition_wait(CVCondition* c) {
    if (!c) return 0;
    int rc = wait_event(c, nullptr);
    if (rc != 0) {
        CVLog_osErrorGLE(219, rc, kModule, "wait", "wait failed");
        return 0;
    }
    if (!CVMutex_lock(c->mutex)) {
        CVLog_osErrorGLE(215, EINVAL, kModule, "wait", "lock mutex failed");
        return 0;
    }
    return 1;
}

int CVCondition_timeWait(CVCondition* c, unsigned long milliseconds) {
    if (!c) return 0;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc = wait_event(c, &deadline);
    if (rc != 0) {
        CVLog_osErrorGLE(268, rc, kModule, "timeWait", "wait failed");
        return 0;
    }
    if (!CVMutex_lock(c->mutex)) {
        CVLog_osErrorGLE(264, EINVAL, kModule, "timeWait", "lock mutex failed");
        return 0;
    }
    return 1;
}
