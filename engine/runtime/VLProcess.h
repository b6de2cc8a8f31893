// Process-wide values of the engine. Written by the main thread before any
// worker starts, read afterwards.
#pragma once
#include <atomic>

struct CVApp;

extern CVApp* vl_app;                       // the application record
extern std::atomic<unsigned short> activity_log_level;  // 0-3
extern std::atomic<int> console_mode;        // set while running in a console

// Shorthand for "is a line of level n written".
inline bool vl_log_at(unsigned n) { return activity_log_level.load(std::memory_order_relaxed) >= n; }
