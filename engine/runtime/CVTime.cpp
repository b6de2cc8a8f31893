/*
 * Holds a duration in separate unit fields with null-tolerant getters and setters. cleanup_age
 * folds seconds, minutes, hours and days into one count of seconds, capped at the 32-bit maximum.
 * Months are stored but left out of that sum.
 */
#include "CVTime.h"

#include <cerrno>
#include <limits>
#include <new>

#include "CVLog.h"

CVTime* CVTime_new() {
    CVTime* t = new (std::nothrow) CVTime{};
    if (!t) CVLog_osError(71, ENOMEM, "CVTime", "new", "allocation error");
    return t;
}

void CVTime_delete(CVTime* t) { delete t; }

uint32_t CVTime_seconds(const CVTime* t) { return t ? t->seconds : 0; }
uint32_t CVTime_minutes(const CVTime* t) { return t ? t->minutes : 0; }
uint32_t CVTime_hours(const CVTime* t) { return t ? t->hours : 0; }
uint32_t CVTime_days(const CVTime* t) { return t ? t->days : 0; }
uint32_t CVTime_months(const CVTime* t) { return t ? t->months : 0; }

void CVTime_setSeconds(CVTime* t, uint32_t v) { if (t) t->seconds = v; }
void CVTime_setMinutes(CVTime* t, uint32_t v) { if (t) t->minutes = v; }
void CVTime_setHours(CVTime* t, uint32_t v) { if (t) t->hours = v; }
void CVTime_setDays(CVTime* t, uint32_t v) { if (t) t->days = v; }
void CVTime_setMonths(CVTime* t, uint32_t v) { if (t) t->months = v; }

uint32_t cleanup_age(const CVTime* t) {
    if (!t) return 0;
    // A sum past 32 bits would wrap to a short age and expire learned data
    // early, so it stops at the largest age instead.
    uint64_t age = uint64_t(t->seconds) + 60ull * t->minutes + 3600ull * t->hours + 86400ull * t->days;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(age > kMax ? kMax : age);
}
