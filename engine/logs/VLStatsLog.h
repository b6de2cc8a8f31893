// Writer of the statistics file: one <connection> record per served
// connection, appended inside the root element <stats>.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "VLXmlLog.h"

struct CVBuffer;

struct VLStatsLog {
    std::string path;
    std::atomic<int> flags{0};  // bit 0: enabled
    std::mutex lock;            // serialises open-update-close of the file
    VLXmlLogHealth health;
};

// Makes the writer for path, or "stats.xml" when none is given; the enabled
// flag starts off. None on failure.
VLStatsLog* VLStatsLog_new(const char* path);
void VLStatsLog_delete(VLStatsLog* log);
void VLStatsLog_setEnabled(VLStatsLog* log, int enabled);
int VLStatsLog_isEnabled(const VLStatsLog* log);
// Appends one record to the file. 1 on success, 0 on failure (logged).
int VLStatsLog_stats(VLStatsLog* log, CVBuffer* record);
// The same with a plain text.
int VLStatsLog_statsText(VLStatsLog* log, const char* record);
