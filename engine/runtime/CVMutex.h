// Process-private mutex.
#pragma once
#include <pthread.h>

// The pthread handle lives inside the record, so the record is not copied once it has been
// initialised.
struct CVMutex {
    // The strdup copy, or nullptr.
    char* name;
    pthread_mutex_t handle;
};

CVMutex* CVMutex_new(const char* name);
void CVMutex_delete(CVMutex* m);
int CVMutex_lock(CVMutex* m);
int CVMutex_unlock(CVMutex* m);
pthread_mutex_t* CVMutex_handle(CVMutex* m);
