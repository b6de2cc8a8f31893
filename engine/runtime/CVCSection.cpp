#include "CVCSection.h"

#include <cerrno>
#include <new>

#include "CVLog.h"

CVCSection* CVCSection_new() {
    CVCSection* cs = new (std::nothrow) CVCSection();
    if (!cs) {
        CVLog_osError(90, ENOMEM, "CVCSection", "new", "allocation error");
        return nullptr;
    }
    cs->count = 0;
    return cs;
}

void CVCSection_delete(CVCSection* cs) { delete cs; }

int CVCSection_enter(CVCSection* cs) {
    if (!cs) return 0;
    cs->mutex.lock();
    cs->count++;
    return 1;
}

int CVCSection_leave(CVCSection* cs) {
    if (!cs) return 0;
    // The depth must be read while the section is still held: once it is
    // left another thread may enter and change the counter.
    int depth = --cs->count;
    cs->mutex.unlock();
    if (depth != 0) {
        // Only an inner level of a nested entry was left. The log's own lock
        // is a section, so this line is written without taking it.
        CVLog_osError(202, 0, "CVCSection", "leave", "unlock failed");
        return 0;
    }
    return 1;
}
