// The W3C extended log: the w3c-extended-log-file element with enable,
// log-file-directory, truncate, rollover-period (its Hourly, Daily, Weekly
// and Monthly children) and the field items of fields.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SettingFields.h"

// The rollover periods as the console numbers them.
enum : int16_t { W3C_HOURLY = 0, W3C_DAILY = 1, W3C_WEEKLY = 2, W3C_MONTHLY = 3, W3C_NO_ROLLOVER = 4 };

struct W3CLoggingObj;
// A field of the log: its name in the file, its switch.
struct W3CFieldSwitch {
    const char* name;
    bool W3CLoggingObj::*flag;
};

struct W3CLoggingObj : SettingsSection<W3CLoggingObj> {
    bool Enable = false;
    std::string logDir;
    bool Truncate = false;
    bool DateField = false;
    bool TimeField = false;
    bool CIPField = false;
    bool CSMethodField = false;
    bool CSURIField = false;
    bool CSURIStemField = false;
    bool CSURIQueryField = false;
    bool SStatusField = false;
    bool SCBytesField = false;

    int16_t RollOverPeriod() const { return period_; }
    // Takes 0 to 4; any other value leaves the period as it was.
    void setRollOverPeriod(int period);

    // init takes the w3c-extended-log-file element.
    static const SettingFields<W3CLoggingObj>& settings();
    // The nine fields in the order they are written.
    static const std::vector<W3CFieldSwitch>& fieldSwitches();

private:
    friend class SettingsSection<W3CLoggingObj>;
    static void prepare(const XMLNode& r);
    void readOwn(const XMLNode& r);
    void writeOwn();
    int16_t period_ = W3C_HOURLY;
};
