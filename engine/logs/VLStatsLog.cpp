/*
 * Appends statistics records to an XML file through the shared appender. Each write holds the
 * writer's mutex for one open, update and close. The enabled bit is stored and read here, but
 * VLStatsLog_statsText does not check it.
 */
#include "VLStatsLog.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "CVBuffer.h"
#include "CVLog.h"
#include "VLXmlLog.h"

namespace {
constexpr const char* kModule = "VLStatsLog";
}

VLStatsLog* VLStatsLog_new(const char* path) {
    VLStatsLog* log = new (std::nothrow) VLStatsLog;
    if (!log) {
        CVLog_error(kModule, "new", "new failed");
        return nullptr;
    }
    try {
        // A failed string allocation frees the half-made writer.
        log->path = path ? path : "stats.xml";
    } catch (const std::bad_alloc&) {
        delete log;
        return nullptr;
    }
    return log;
}

void VLStatsLog_delete(VLStatsLog* log) { delete log; }

void VLStatsLog_setEnabled(VLStatsLog* log, int enabled) {
    if (!log) return;
    // fetch_or and fetch_and change bit 0 only and keep any other bits.
    if (enabled)
        log->flags.fetch_or(1);
    else
        log->flags.fetch_and(~1);
}

int VLStatsLog_isEnabled(const VLStatsLog* log) { return log ? (log->flags.load() & 1) : 0; }

int VLStatsLog_statsText(VLStatsLog* log, const char* record) {
    if (!log || log->path.empty() || !record) return 0;
    std::lock_guard<std::mutex> guard(log->lock);
    // "</connection>" marks where a complete record ends; the appender uses it to cut a broken
    // tail when the closing tag is missing.
    int r = VLXmlLog_append(log->path.c_str(), "stats", "</connection>", record, strlen(record), kModule,
                            "stats");
    // errno is saved straight away for the log line and the health report that follow.
    int err = errno;
    if (r == 0) CVLog_error(kModule, "stats", "open %s failed: %s", log->path.c_str(), strerror(err));
    // The health note reports a failure only when failing starts; a later success clears it.
    VLXmlLog_noteResult(&log->health, r, err, "statistics log", log->path.c_str());
    return r == 1;
}

int VLStatsLog_stats(VLStatsLog* log, CVBuffer* record) {
    return VLStatsLog_statsText(log, record ? CVBuffer_text(record) : nullptr);
}
