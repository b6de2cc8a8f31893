// Memory the allocator keeps free after a large piece of work, given back
// to the system. Giving it back takes each allocator arena's lock in turn
// and costs tens of milliseconds, so it happens at most once every
// CVMEMORY_SPACING_MS for the whole process, never on a request's path.
#pragma once
#include <cstdint>

inline constexpr int64_t CVMEMORY_SPACING_MS = 3000;

// Asks for it from any thread; cheap.
void CVMemory_giveBack();
// Gives it back when asked and the spacing has passed since the last time
// (whether it did); called where a thread ticks (the accept loops, at least
// once a second) with a steady clock's milliseconds.
bool CVMemory_settle(int64_t nowMs);
