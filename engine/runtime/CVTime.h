// A duration as the properties file states it.
#pragma once
#include <cstdint>

// CVTime_new zero-fills these fields. They are not normalised against one another, so 90 minutes
// stays 90 rather than becoming 1 hour 30.
struct CVTime {
    uint32_t seconds;
    uint32_t minutes;
    uint32_t hours;
    uint32_t days;
    // Kept and read back, but cleanup_age does not count it.
    uint32_t months;
};

CVTime* CVTime_new();
void CVTime_delete(CVTime* t);
uint32_t CVTime_seconds(const CVTime* t);
uint32_t CVTime_minutes(const CVTime* t);
uint32_t CVTime_hours(const CVTime* t);
uint32_t CVTime_days(const CVTime* t);
uint32_t CVTime_months(const CVTime* t);
void CVTime_setSeconds(CVTime* t, uint32_t v);
void CVTime_setMinutes(CVTime* t, uint32_t v);
void CVTime_setHours(CVTime* t, uint32_t v);
void CVTime_setDays(CVTime* t, uint32_t v);
void CVTime_setMonths(CVTime* t, uint32_t v);
uint32_t cleanup_age(const CVTime* t);
