/*
 * Defines the process-wide values: no application record, and a zero level and mode.
 */
#include "VLProcess.h"

CVApp* vl_app = nullptr;
std::atomic<unsigned short> activity_log_level{0};
std::atomic<int> console_mode{0};
