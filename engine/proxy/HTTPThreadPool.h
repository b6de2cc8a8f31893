// One-slot hand-off between an accept thread and its client threads.
#pragma once
#include <string>

#include "CVCondition.h"
#include "CVMutex.h"

struct HTTPThreadPool {
    CVCondition* slotFree;       // signalled when a client thread took the socket
    CVCondition* socketWaiting;  // signalled when a socket is in the slot
    CVMutex* mutex;              // guards the slot and the address
    int socket;                  // -1: the slot is empty
    std::string clientIp;
};

HTTPThreadPool* HTTPThreadPool_new();
void HTTPThreadPool_delete(HTTPThreadPool* p);
void HTTPThreadPool_setClientIp(HTTPThreadPool* p, const char* ip);
// Wakes the accept thread waiting for a free slot (used by the stop request).
void HTTPThreadPool_wakeAll(HTTPThreadPool* p);
