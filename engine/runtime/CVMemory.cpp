/*
 * Lets any thread ask for freed heap memory to be returned. The first ticking thread to find a
 * request pending and the spacing elapsed wins a compare-exchange on the last time, then clears
 * the request and trims the heap.
 */
#include "CVMemory.h"

#include <atomic>
#include <malloc.h>

namespace {

std::atomic<bool> asked{false};
// Starts far in the past, so the first settle passes the spacing test. Halving INT64_MIN keeps
// nowMs - last from overflowing.
std::atomic<int64_t> lastMs{INT64_MIN / 2};

}  // namespace

void CVMemory_giveBack() { asked.store(true, std::memory_order_relaxed); }

bool CVMemory_settle(int64_t nowMs) {
    if (!asked.load(std::memory_order_relaxed)) return false;
    int64_t last = lastMs.load(std::memory_order_relaxed);
    if (nowMs - last < CVMEMORY_SPACING_MS) return false;
    // One thread of those ticking takes it.
    if (!lastMs.compare_exchange_strong(last, nowMs, std::memory_order_relaxed)) return false;
    asked.store(false, std::memory_order_relaxed);
    malloc_trim(0);
    return true;
}
