/*
 * Creates, locks, unlocks and destroys a heap-allocated recursive pthread mutex with an optional
 * copied name. Each failing system call is logged, and failure is reported as 0 or nullptr.
 * CVMutex_new undoes every step already taken when a later one fails, so a failed call leaves
 * nothing allocated.
 */
#include "CVMutex.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CVLog.h"

CVMutex* CVMutex_new(const char* name) {
    CVMutex* m = new (std::nothrow) CVMutex();
    if (!m) {
        CVLog_osError(108, ENOMEM, "CVMutex", "new", "allocation error");
        return nullptr;
    }
    // Set before any failing step, so the record never holds an indeterminate name pointer.
    m->name = nullptr;
    // The owning thread may lock again, and only the owner may unlock.
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        if (rc == 0) rc = pthread_mutex_init(&m->handle, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (rc != 0) {
        CVLog_osErrorGLE(76, rc, "CVMutex", "new", "init failed");
        delete m;
        return nullptr;
    }
    if (name) {
        // The name is copied with strdup, which is why CVMutex_delete releases it with free rather
        // than delete.
        m->name = strdup(name);
        if (!m->name) {
            CVLog_osError(99, errno, "CVMutex", "new", "allocation(2) error");
            pthread_mutex_destroy(&m->handle);
            delete m;
            return nullptr;
        }
    }
    return m;
}

void CVMutex_delete(CVMutex* m) {
    if (!m) return;
    int rc = pthread_mutex_destroy(&m->handle);
    if (rc != 0) CVLog_osErrorGLE(134, rc, "CVMutex", "delete", "close failed");
    free(m->name);
    delete m;
}

int CVMutex_lock(CVMutex* m) {
    // A null mutex counts as a failed lock and returns 0 without logging.
    if (!m) return 0;
    int rc = pthread_mutex_lock(&m->handle);
    if (rc != 0) {
        CVLog_osErrorGLE(181, rc, "CVMutex", "lock", "wait failed");
        return 0;
    }
    return 1;
}

int CVMutex_unlock(CVMutex* m) {
    if (!m) return 0;
    int rc = pthread_mutex_unlock(&m->handle);
    if (rc != 0) {
        CVLog_osErrorGLE(214, rc, "CVMutex", "unlock", "unlock failed");
        return 0;
    }
    return 1;
}

// Gives callers the pthread handle itself, or nullptr for a null record.
pthread_mutex_t* CVMutex_handle(CVMutex* m) { return m ? &m->handle : nullptr; }
