/*
 * Builds a readers-writer lock from one mutex, one condition and two counters. Entering waits on
 * the condition until the counts allow it, bumps a count and then drops the mutex, so the mutex is
 * held only while the counts are read or changed. Leaving lowers the count and wakes waiters. The
 * last reader signals a single waiter, while a leaving writer broadcasts to all of them.
 */
#include "CVRWLock.h"

#include <cerrno>
#include <new>

#include "CVLog.h"

CVRWLock* CVRWLock_new() {
    CVRWLock* l = new (std::nothrow) CVRWLock();
    if (!l) {
        CVLog_osError(80, ENOMEM, "CVRWLock", "new", "allocation error");
        return nullptr;
    }
    l->readers = 0;
    l->writers = 0;
    l->mutex = CVMutex_new(nullptr);
    // The condition is made only if the mutex was. CVMutex_delete returns at once on nullptr, so
    // the cleanup below covers both failures.
    l->cond = l->mutex ? CVCondition_new(l->mutex, nullptr) : nullptr;
    if (!l->cond) {
        CVMutex_delete(l->mutex);
        delete l;
        return nullptr;
    }
    return l;
}

void CVRWLock_delete(CVRWLock* l) {
    if (!l) return;
    CVCondition_delete(l->cond);
    CVMutex_delete(l->mutex);
    delete l;
}

// Each wake-up reaches one waiter, so waiting threads are let in one at a
// time: the last reader out and every writer out wake the next one.

int CVRWLock_readEnter(CVRWLock* l) {
    if (!l || !CVMutex_lock(l->mutex)) return 0;
    // Readers are held back only by a writer already inside, not by writers that are still
    // waiting.
    while (l->writers != 0) {
        if (!CVCondition_wait(l->cond)) return 0;  // the mutex is not held then
    }
    l->readers++;
    CVMutex_unlock(l->mutex);
    return 1;
}

int CVRWLock_writeEnter(CVRWLock* l) {
    if (!l || !CVMutex_lock(l->mutex)) return 0;
    // A writer needs both counts at zero, so a steady run of overlapping readers can keep it
    // waiting.
    while (l->writers != 0 || l->readers != 0) {
        if (!CVCondition_wait(l->cond)) return 0;
    }
    // Because a writer enters only when the count is zero, writers is only ever 0 or 1.
    l->writers++;
    CVMutex_unlock(l->mutex);
    return 1;
}

int CVRWLock_readLeave(CVRWLock* l) {
    if (!l || !CVMutex_lock(l->mutex)) return 0;
    if (l->readers == 0) {
        CVLog_error("CVRWLock", "readLeave", "no readers");
        CVMutex_unlock(l->mutex);
        return 0;
    }
    // While readers are inside no writer is, so the threads still waiting are writers. One signal
    // lets one of them check the counts again.
    if (--l->readers == 0) CVCondition_signal(l->cond);
    CVMutex_unlock(l->mutex);
    return 1;
}

int CVRWLock_writeLeave(CVRWLock* l) {
    if (!l || !CVMutex_lock(l->mutex)) return 0;
    if (l->writers == 0) {
        CVLog_error("CVRWLock", "writeLeave", "no writers");
        CVMutex_unlock(l->mutex);
        return 0;
    }
    l->writers--;
    CVCondition_broadcast(l->cond);
    CVMutex_unlock(l->mutex);
    return 1;
}
