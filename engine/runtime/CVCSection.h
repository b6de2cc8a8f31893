// Re-entrant critical section with an entry counter.
#pragma once
#include <mutex>

struct CVCSection {
    std::recursive_mutex mutex;
    int count;
};

CVCSection* CVCSection_new();
void CVCSection_delete(CVCSection* cs);
int CVCSection_enter(CVCSection* cs);
int CVCSection_leave(CVCSection* cs);
