// Readers-writer lock: readers enter while no writer is inside.
#pragma once
#include "CVCondition.h"
#include "CVMutex.h"

struct CVRWLock {
    int readers;
    int writers;
    CVMutex* mutex;
    CVCondition* cond;
};

CVRWLock* CVRWLock_new();
void CVRWLock_delete(CVRWLock* l);
int CVRWLock_readEnter(CVRWLock* l);
int CVRWLock_writeEnter(CVRWLock* l);
int CVRWLock_readLeave(CVRWLock* l);
int CVRWLock_writeLeave(CVRWLock* l);
